// Which names carry a credential: the back end's rule, from the same file
// the back end is built from (webui/secret-names.json), so that both judge
// every query parameter, header, variable and JSON key alike.
import words from "../../secret-names.json";

/** The name with only A-Z turned into a-z, as the back end lowers it. */
const asciiLower = (name: string) => name.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));

/**
 * Whether a name (a variable, a query parameter, a header, a JSON key) names a
 * credential: in any ASCII letter case it contains token, secret, passw, pwd,
 * apikey, api-key, api_key, auth, credential, private, session, cookie or
 * signature, ends with key, or is sig or code (an authorization code).
 */
export function looksLikeSecretName(name: string): boolean {
  const lower = asciiLower(name);
  return words.contains.some((w) => lower.includes(w)) || words.endsWith.some((w) => lower.endsWith(w)) || words.equals.includes(lower);
}
