// The Pod builder: metadata and the shared pod-spec editor.
import { MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { PodSpecEditor } from "../kubernetes/PodSpecEditor";
import { POD_DEF } from "./pod";

export default function PodPage() {
  return (
    <ManifestFrame
      def={POD_DEF}
      form={() => (
        <>
          <MetadataSection linkedPaths={[["metadata", "labels", "app"]]} />
          <PodSpecEditor path={["spec"]} kind="Pod" />
        </>
      )}
    />
  );
}
