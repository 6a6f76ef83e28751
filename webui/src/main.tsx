import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { installInputGuard, installOutsideLinks } from "./shell/dom";
import { Root } from "./shell/Root";

installInputGuard();
installOutsideLinks();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
