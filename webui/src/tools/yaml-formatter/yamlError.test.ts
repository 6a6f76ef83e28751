import { describe, expect, it } from "vitest";
import { yamlErrorText } from "./yamlError";

const thrownBy = (run: () => unknown): unknown => {
  try {
    run();
  } catch (error) {
    return error;
  }
  throw new Error("nothing was thrown");
};

describe("the YAML formatter's error sentence", () => {
  it.each(["@@@", "R0lG*ODlh", "abcde"])("a !!binary value %j that the Base64 decoder refuses gets our sentence", (text) => {
    expect(yamlErrorText(thrownBy(() => atob(text)))).toBe(
      "A !!binary value is not valid Base64: it may hold only the letters A–Z and a–z, the digits, +, / and = padding, with line breaks between them.",
    );
  });

  it("the web view's own wording of that refusal gets it too", () => {
    const error = new DOMException("Failed to execute 'atob' on 'Window': The string to be decoded is not correctly encoded.", "InvalidCharacterError");
    expect(yamlErrorText(error)).toMatch(/^A !!binary value is not valid Base64/);
  });

  it("any other failure keeps the reader's message", () => {
    expect(yamlErrorText(new SyntaxError("Implicit map keys need to be followed by map values at line 1, column 1"))).toBe(
      "Implicit map keys need to be followed by map values at line 1, column 1",
    );
    expect(yamlErrorText("plain")).toBe("plain");
  });
});
