// What the shell hands to every tool's page.
export interface ToolPageProps {
  tool: string;
}
