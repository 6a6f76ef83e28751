export const TOKEN_SAMPLES: readonly { name: string; text: string }[] = [
  { name: "Simple Text", text: "Hello, world! This is a simple text to count tokens." },
  {
    name: "Long Text",
    text: `Artificial intelligence is the study of building systems that perform tasks which normally need human judgement: recognising speech, reading images, translating languages and making decisions under uncertainty.

Early research in the 1950s focused on symbolic reasoning. Programs manipulated logical statements and searched through possible moves, which worked well for puzzles and games but struggled with the messiness of the real world.

Machine learning changed the emphasis from writing rules to learning them from data. Instead of telling a program what a cat looks like, engineers show it thousands of labelled photographs and let it find the patterns itself.

Deep learning, built on many-layered neural networks, made that approach practical at scale. Graphics processors, large data sets and better training methods together produced systems that recognise objects and transcribe speech with remarkable accuracy.

Large language models extend these ideas to text. Trained on vast amounts of writing, they predict the next token in a sequence, and from that simple objective emerge abilities to summarise, answer questions and write code.

The field now faces questions as much social as technical: how to make systems reliable, how to explain their decisions, how to protect privacy, and how to share the benefits of automation fairly across society.`,
  },
  {
    name: "Code",
    text: `// Count the tokens of a text with a byte-pair encoder.
function countTokens(encoder, text) {
  const ids = encoder.encode(text);
  console.log(\`\${text.length} characters, \${ids.length} tokens\`);
  return ids.length;
}`,
  },
  {
    name: "Markdown",
    text: `# Release notes

## Highlights

- A faster JSON formatter
- TOON conversion with token counts

1. Open the tool
2. Paste your text

> Tokens are not words.

**Upgrade today.**`,
  },
  {
    name: "JSON",
    text: `{
  "user": { "id": 42, "name": "Ada", "email": "ada@example.com" },
  "preferences": { "theme": "dark", "language": "en" },
  "messages": [
    { "role": "user", "content": "How many tokens is this?" },
    { "role": "assistant", "content": "Let me count them for you." }
  ]
}`,
  },
];
