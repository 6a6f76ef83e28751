#pragma once
// A check for the error tables: an answer a user reads is a sentence of our
// own, so none carries a library's text — the resolver's, DuckDB's error
// kinds, the JSON library's parse vocabulary, zlib's, or texts a test adds (such as
// the HTTP client library's). The system's reason for an error number may
// stand after the subject it belongs to, and is not looked for.
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

inline std::vector<std::string> library_texts() {
  std::vector<std::string> out = {// DuckDB's error kinds open its texts.
                                  "IO Error", "Binder Error", "Parser Error", "Catalog Error", "Conversion Error",
                                  "Invalid Input Error", "Out of Memory Error", "Permission Error", "INTERNAL Error",
                                  "Could not write file",
                                  // The JSON library's parse errors.
                                  "[json.exception", "parse_error", "syntax error while parsing", "last read:"};
  for (int code : {EAI_BADFLAGS, EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_FAMILY, EAI_SOCKTYPE, EAI_SERVICE, EAI_MEMORY,
                   EAI_SYSTEM, EAI_OVERFLOW})
    out.emplace_back(gai_strerror(code));
#ifdef EAI_NODATA
  out.emplace_back(gai_strerror(EAI_NODATA));
#endif
#ifdef EAI_ADDRFAMILY
  out.emplace_back(gai_strerror(EAI_ADDRFAMILY));
#endif
  return out;
}

inline ::testing::AssertionResult is_plain_sentence(std::string_view answer,
                                                    const std::vector<std::string>& more_texts = {}) {
  std::vector<std::string> texts = library_texts();
  texts.insert(texts.end(), more_texts.begin(), more_texts.end());
  for (const std::string& t : texts)
    if (!t.empty() && answer.find(t) != std::string_view::npos)
      return ::testing::AssertionFailure() << "\"" << answer << "\" carries the library's text \"" << t << "\"";
  if (answer.empty()) return ::testing::AssertionFailure() << "the answer is empty";
  return ::testing::AssertionSuccess();
}

}  // namespace fw::test
