#pragma once
// A count written for a person: its digits in groups of three, set apart by
// commas ("4,194,304"), as the sentences about sizes and limits show them.
#include <cstdint>
#include <string>

namespace fw {

inline std::string grouped_digits(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace fw
