// The sentence the YAML formatter shows when reading the input fails.

const BAD_BINARY =
  "A !!binary value is not valid Base64: it may hold only the letters A–Z and a–z, the digits, +, / and = padding, with line breaks between them.";

/**
 * The reader's own message, except for a `!!binary` value that is not
 * Base64: the web view's Base64 decoder refuses it with a text of its own
 * (an InvalidCharacterError), which is put in our words.
 */
export function yamlErrorText(error: unknown): string {
  if (error instanceof DOMException && error.name === "InvalidCharacterError") return BAD_BINARY;
  return error instanceof Error ? error.message : String(error);
}
