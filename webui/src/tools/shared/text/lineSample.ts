// The sample list of the line tools: repeats, a blank line, a case variant and
// a padded copy, so every option of the line processor changes the result.
export const SAMPLE_LINES = [
  "us-east-1",
  "eu-west-2",
  "us-east-1",
  "ap-southeast-1",
  "",
  "US-EAST-1",
  "eu-west-2",
  "sa-east-1",
  "ap-southeast-1",
  "  eu-west-2  ",
  "ca-central-1",
].join("\n");
