// The JWT tools' page: decode or encode, by the tool the shell opens. The two
// share their in-memory values (memoryValues) and nothing else.
import type { ToolPageProps } from "../../common/toolPage";
import JwtDecodePage from "./JwtDecodePage";
import JwtEncodePage from "./JwtEncodePage";

export default function JwtPage({ tool }: ToolPageProps) {
  return tool === "jwt-encoder" ? <JwtEncodePage /> : <JwtDecodePage />;
}
