#pragma once
// The one JSON grammar of the large JSON inspector: the places between
// tokens, the stack of open brackets, and what each structural byte does in
// each place. Two drivers run it, each with its own lexing: the byte-by-byte
// validator (`JsonStreamValidator`), which reads every byte and names the
// first problem in a sentence, and the quick pass (`JsonIndexCheck`), which
// reads only the structural bytes its chunk pass found and answers yes or no.
#include <cstdint>
#include <vector>

namespace fw::jsonlarge {

// The open brackets, one bit each: any depth costs a bit a level.
class JsonNesting {
 public:
  void push(bool is_object) {
    uint64_t word = depth_ >> 6, bit = depth_ & 63;
    if (word >= stack_.size()) stack_.push_back(0);
    if (is_object)
      stack_[word] |= (uint64_t{1} << bit);
    else
      stack_[word] &= ~(uint64_t{1} << bit);
    ++depth_;
    top_object_ = is_object;
  }
  void pop() {
    --depth_;
    if (depth_ > 0) {
      uint64_t d = depth_ - 1;
      top_object_ = (stack_[d >> 6] >> (d & 63)) & 1;
    }
  }
  uint64_t depth() const { return depth_; }
  bool top_object() const { return top_object_; }  // the innermost open bracket is "{"

 private:
  std::vector<uint64_t> stack_;
  uint64_t depth_ = 0;
  bool top_object_ = false;
};

class JsonGrammar {
 public:
  // Where the document stands between tokens; a block of input may end in
  // any of them.
  enum State : uint8_t {
    kValue,        // a value must follow
    kArrayFirst,   // after "[": a value or "]"
    kArrayNext,    // after "," in an array: a value
    kObjectFirst,  // after "{": a member name or "}"
    kObjectNext,   // after "," in an object: a member name
    kColon,
    kAfter,  // after a value: "," or a closing bracket, or the end at the top
    kDone,   // only whitespace may follow
  };
  // What a structural byte in the wrong place breaks.
  enum class Fault : uint8_t {
    kExpectedValue,
    kTrailingComma,
    kExpectedName,
    kExpectedColon,
    kExpectedCommaOrBrace,
    kExpectedCommaOrBracket,
    kTrailingCharacters,
  };
  // What a driver's lexing of one string, number or literal came to.
  enum class Token : uint8_t {
    kEnd,      // the token is whole; the grammar goes on after it
    kPause,    // the input ended inside it; the driver resumes it
    kBad,      // it broke a rule; the driver has said which
    kNoValue,  // the byte starts no value
  };

  // The sentence the byte validator reports for each fault.
  static constexpr const char* message(Fault f) {
    switch (f) {
      case Fault::kExpectedValue:
        return "expected a value";
      case Fault::kTrailingComma:
        return "trailing comma";
      case Fault::kExpectedName:
        return "expected a member name in double quotes";
      case Fault::kExpectedColon:
        return "expected `:`";
      case Fault::kExpectedCommaOrBrace:
        return "expected `,` or `}`";
      case Fault::kExpectedCommaOrBracket:
        return "expected `,` or `]`";
      case Fault::kTrailingCharacters:
        return "trailing characters after the value";
    }
    return "expected a value";
  }

  State state() const { return state_; }
  const JsonNesting& nesting() const { return nesting_; }

  // Runs the grammar from where it stands over what `d` reads: true when
  // the input is used up (the state is kept for the next input), false at
  // the first fault. One function with a label per state, so that with the
  // driver's hooks inlined a token is checked in a tight loop and the state
  // is written back only when the input ends. The driver provides:
  //   Token resume()        first finishes a token the last input ended in (kEnd when there is none)
  //   bool next(uint8_t& c) the next structural byte, not yet taken; false when the input is used up
  //   void take()           moves past that byte
  //   Token string()        lexes a string whose opening quote was taken (a value or a member name)
  //   Token scalar(uint8_t) lexes the number or literal that starts with the byte `next` gave
  //   void fail(Fault)      notes the fault at the byte `next` gave
  // A token that pauses leaves the state it leads to: kColon after a
  // member name, kAfter after a value.
  template <class Driver>
  [[gnu::always_inline]] inline bool run(Driver& d);

 private:
  State state_ = kValue;
  JsonNesting nesting_;
};

// The bytes that make a whole escape after a backslash ("u" takes four hex
// digits more).
constexpr bool json_short_escape(uint8_t c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

template <class Driver>
[[gnu::always_inline]] inline bool JsonGrammar::run(Driver& d) {
  uint8_t c;
#define FW_JG_NEXT(s) \
  if (!d.next(c)) {   \
    state_ = (s);     \
    return true;      \
  }
#define FW_JG_FAULT(f) \
  do {                 \
    d.fail(f);         \
    return false;      \
  } while (0)
// A token's lexing: on at `label` when it is whole, or paused before `s`.
#define FW_JG_TOKEN(lexed, s, label)      \
  switch (lexed) {                        \
    case Token::kEnd:                     \
      goto label;                         \
    case Token::kPause:                   \
      state_ = (s);                       \
      return true;                        \
    case Token::kBad:                     \
      return false;                       \
    case Token::kNoValue:                 \
      FW_JG_FAULT(Fault::kExpectedValue); \
  }                                       \
  return false

  switch (d.resume()) {
    case Token::kEnd:
      break;
    case Token::kPause:
      return true;
    case Token::kBad:
      return false;
    case Token::kNoValue:
      FW_JG_FAULT(Fault::kExpectedValue);
  }

  switch (state_) {
    case kValue:
      goto l_value;
    case kArrayFirst:
      goto l_array_first;
    case kArrayNext:
      goto l_array_next;
    case kObjectFirst:
      goto l_object_first;
    case kObjectNext:
      goto l_object_next;
    case kColon:
      goto l_colon;
    case kAfter:
      goto l_after;
    case kDone:
      goto l_done;
  }

l_value:
  FW_JG_NEXT(kValue);
l_value_byte:
  switch (c) {
    case '"':
      d.take();
      FW_JG_TOKEN(d.string(), kAfter, l_after);
    case '{':
      d.take();
      nesting_.push(true);
      goto l_object_first;
    case '[':
      d.take();
      nesting_.push(false);
      goto l_array_first;
    case ']':
    case '}':
    case ',':
    case ':':
      FW_JG_FAULT(Fault::kExpectedValue);
    default:
      FW_JG_TOKEN(d.scalar(c), kAfter, l_after);
  }

l_array_first:
  FW_JG_NEXT(kArrayFirst);
  if (c == ']') {
    d.take();
    nesting_.pop();
    goto l_after;
  }
  goto l_value_byte;

l_array_next:
  FW_JG_NEXT(kArrayNext);
  if (c == ']') FW_JG_FAULT(Fault::kTrailingComma);
  goto l_value_byte;

l_object_first:
  FW_JG_NEXT(kObjectFirst);
  if (c == '}') {
    d.take();
    nesting_.pop();
    goto l_after;
  }
  if (c != '"') FW_JG_FAULT(Fault::kExpectedName);
  d.take();
  FW_JG_TOKEN(d.string(), kColon, l_colon);

l_object_next:
  FW_JG_NEXT(kObjectNext);
  if (c == '"') {
    d.take();
    FW_JG_TOKEN(d.string(), kColon, l_colon);
  }
  FW_JG_FAULT(c == '}' ? Fault::kTrailingComma : Fault::kExpectedName);

l_colon:
  FW_JG_NEXT(kColon);
  if (c != ':') FW_JG_FAULT(Fault::kExpectedColon);
  d.take();
  goto l_value;

l_after:
  if (nesting_.depth() == 0) goto l_done;
  FW_JG_NEXT(kAfter);
  if (c == ',') {
    d.take();
    if (nesting_.top_object()) goto l_object_next;
    goto l_array_next;
  }
  if (c == (nesting_.top_object() ? '}' : ']')) {
    d.take();
    nesting_.pop();
    goto l_after;
  }
  FW_JG_FAULT(nesting_.top_object() ? Fault::kExpectedCommaOrBrace : Fault::kExpectedCommaOrBracket);

l_done:
  FW_JG_NEXT(kDone);
  FW_JG_FAULT(Fault::kTrailingCharacters);

#undef FW_JG_TOKEN
#undef FW_JG_FAULT
#undef FW_JG_NEXT
}

}  // namespace fw::jsonlarge
