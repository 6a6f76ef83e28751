// Markdown highlighting for the diff editors: a line-by-line stream mode for
// headings, fenced code, quotes, lists, rules, emphasis, inline code, links
// and comments. Token names are the standard highlighting tags, so the
// editor's default colours apply.
import type { StreamParser } from "@codemirror/language";

export interface MarkdownState {
  /** The fence that opened the code block we are in ("```" or "~~~" runs), or null. */
  fence: string | null;
  /** Inside an HTML comment that runs over lines. */
  comment: boolean;
  /** At the first token of the line. */
  lineStart: boolean;
  /** Just after a link's text, where its target may follow. */
  afterLink: boolean;
}

const HEADING = /^ {0,3}#{1,6}(?:[ \t].*)?$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const LIST_MARKER = /^[ \t]*(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;
const QUOTE_MARKER = /^[ \t]*>/;

export const markdownStream: StreamParser<MarkdownState> = {
  name: "markdown",
  startState: () => ({ fence: null, comment: false, lineStart: true, afterLink: false }),
  copyState: (s) => ({ ...s }),
  blankLine: (s) => {
    s.lineStart = true;
  },
  token(stream, state) {
    if (stream.sol()) state.lineStart = true;
    const atStart = state.lineStart;
    const afterLink = state.afterLink;
    state.lineStart = false;
    state.afterLink = false;

    if (state.fence !== null) {
      const close = stream.match(FENCE, false) as RegExpMatchArray | null;
      if (atStart && close && close[1][0] === state.fence[0] && close[1].length >= state.fence.length && /^\s*$/.test(stream.string.slice(close[0].length))) {
        state.fence = null;
        stream.skipToEnd();
        return "meta";
      }
      stream.skipToEnd();
      return "string";
    }
    if (state.comment) {
      if (stream.skipTo("-->")) {
        stream.pos += 3;
        state.comment = false;
      } else stream.skipToEnd();
      return "comment";
    }

    if (atStart) {
      const fence = stream.match(FENCE, false) as RegExpMatchArray | null;
      if (fence) {
        state.fence = fence[1];
        stream.skipToEnd();
        return "meta";
      }
      if (stream.match(HEADING)) return "heading";
      if (stream.match(RULE)) return "contentSeparator";
      if (stream.match(QUOTE_MARKER)) {
        state.lineStart = true;
        return "keyword";
      }
      if (stream.match(LIST_MARKER)) return "keyword";
    }

    if (stream.match("<!--")) {
      if (stream.skipTo("-->")) stream.pos += 3;
      else {
        state.comment = true;
        stream.skipToEnd();
      }
      return "comment";
    }
    if (stream.match(/^\\./)) return null;
    if (stream.match(/^(`+)[^`]+?\1(?!`)/)) return "string";
    if (stream.match(/^!?\[[^\]]*\](?=\()/)) {
      state.afterLink = true;
      return "link";
    }
    if (afterLink && stream.match(/^\([^)\s]*(?:\s+"[^"]*")?\)/)) return "url";
    if (stream.match(/^<[a-z][a-z0-9+.-]*:[^\s>]*>/i)) return "url";
    // Underscores inside a word (snake_case) are not emphasis.
    const inWord = /\w/.test(stream.string.charAt(stream.pos - 1));
    if (stream.match(inWord ? /^\*\*(?=\S)(?:.*?\S)\*\*/ : /^(\*\*|__)(?=\S)(?:.*?\S)\1/)) return "strong";
    if (stream.match(/^~~(?=\S).*?\S~~/)) return "strikethrough";
    if (stream.match(inWord ? /^\*(?=[^\s*])(?:[^*]*?[^\s*])?\*(?!\*)/ : /^([*_])(?=[^\s*_])(?:[^*_]*?[^\s*_])?\1(?![*_])/)) return "emphasis";
    stream.next();
    stream.eatWhile(/[^`[(<*_~!\\]/);
    return null;
  },
};
