// The command layer of the notes library: each command reads its arguments,
// turns the section text into a NotesSection, runs its body (the library
// operations, which check the root and every path) and answers the body's
// value as JSON or its sentence. Listing, reading and the folder list time
// themselves and log slow runs.
#include "notes/notes_commands.hpp"

#include <chrono>

#include "app/command.hpp"
#include "app/log.hpp"
#include "notes/notes_json.hpp"
#include "notes/notes_library.hpp"

namespace fw::notes {

namespace {

// Connects command names to library calls: commands() hands out the table at the end, which pairs
// each name with a handler. A handler copies its arguments out of the Call, leaves early through
// FW_TRY when a step fails, and passes the library's Result to answer, which keeps the error or
// turns the value into JSON. notes_read differs, because its text is JSON already and goes to the
// call directly. Handlers share no mutable state, so everything a command needs travels in its
// Call and locals.
constexpr std::string_view kLogTarget = "fennowick::notes::notes_commands";
// The limit is inclusive and applies to the total, not to the running time alone.
constexpr auto kSlow = std::chrono::milliseconds(300);

// The record types become JSON through the to_json templates of notes_json.hpp, so that include is
// needed although nothing here names it.
template <class T>
Result<Json> answer(Result<T>&& result) {
  if (!result) return result.take_error();
  return Json(std::move(*result));
}

// Overload resolution prefers this plain function to the template for an optional string. A
// support file that does not exist thus becomes null, while an existing empty one becomes an empty
// string.
Result<Json> answer(Result<std::optional<std::string>>&& result) {
  if (!result) return result.take_error();
  return *result ? Json(std::move(**result)) : Json(nullptr);
}

// Runs a body and writes one Info record when the whole call took 300 ms or
// more. The body runs on this worker thread, so the total and the running
// time differ only by what the caller spent before handing it over.
template <class Body>
auto timed_blocking(std::string_view command, std::chrono::steady_clock::time_point start, Body&& body) {
  auto began = std::chrono::steady_clock::now();
  // The result is not inspected, so a slow run that ends in an error is logged too and its error
  // is returned unchanged.
  auto result = body();
  auto now = std::chrono::steady_clock::now();
  auto total = now - start;
  if (total >= kSlow) {
    log::info(kLogTarget, std::string(command) + ": slow, " + format_duration(total) + " in all, " +
                              format_duration(now - began) + " running");
  }
  return result;
}

// For handlers whose section is the last argument. Those with more arguments read them all first
// and parse afterwards, so an unknown section is reported only once the other arguments have been
// read.
Result<NotesSection> section_arg(Call& call) { return parse_section(call.arg<std::string>("section")); }

// The requests commands: an absent or null section means the library's
// own requests folder.
Result<NotesSection> requests_section_arg(Call& call) {
  auto text = call.optional_arg<std::string>("section");
  // Only an absent section falls back to Requests; a name that is present but unknown still fails
  // in parse_section. The explicit Result gives both arms of the conditional one type.
  return text ? parse_section(*text) : Result<NotesSection>(NotesSection::Requests);
}

// The Call is unused and is there to match the handler signature of the table.
Result<Json> notes_default_root(Call&) { return answer(default_notes_root()); }

// Can fail although the item need not exist, because the path rules of resolve_library_path still
// apply.
Result<Json> notes_abs_path(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(absolute_note_path(root, section, path));
}

Result<Json> notes_list(Call& call) {
  auto root = call.arg<std::string>("root");
  FW_TRY(NotesSection section, section_arg(call));
  // The clock starts after the arguments are parsed, so a bad section name returns before any
  // timing and leaves no slow record.
  auto start = std::chrono::steady_clock::now();
  // Capturing by reference works because timed_blocking runs the body before it returns, while
  // root and section are still alive.
  return answer(timed_blocking("notes_list", start, [&] { return walk_section(root, section); }));
}

Result<Json> notes_read(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  FW_TRY(NotesSection section, parse_section(section_text));
  auto start = std::chrono::steady_clock::now();
  FW_TRY(std::string text, timed_blocking("notes_read", start, [&] { return read_note_text(root, section, path); }));
  // The text is already the JSON of a NoteContent. Passing it through answer would encode it a
  // second time, as one quoted string.
  call.answer_text(std::move(text));
  return Json(nullptr);
}

Result<Json> notes_write(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  auto content = call.arg<std::string>("content");
  // An absent value saves without the conflict check. The answered entry carries the new
  // modifiedMs, which a caller can send as the expected value of its next save.
  auto expected = call.optional_arg<uint64_t>("expectedModifiedMs");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(write_note_checked(root, section, path, content, expected));
}

Result<Json> requests_script_read(Call& call) {
  auto root = call.arg<std::string>("root");
  auto rel = call.arg<std::string>("rel");
  FW_TRY(NotesSection section, requests_section_arg(call));
  return answer(read_request_script(root, section, rel));
}

Result<Json> requests_support_read(Call& call) {
  auto root = call.arg<std::string>("root");
  auto name = call.arg<std::string>("name");
  FW_TRY(NotesSection section, requests_section_arg(call));
  return answer(read_support_file(root, section, name));
}

// Answers the path of the written file, not its content.
Result<Json> requests_support_write(Call& call) {
  auto root = call.arg<std::string>("root");
  auto name = call.arg<std::string>("name");
  auto content = call.arg<std::string>("content");
  FW_TRY(NotesSection section, requests_section_arg(call));
  return answer(write_support_file(root, section, name, content));
}

// Takes neither root nor section, so the path is not tied to a library folder.
Result<Json> folder_canonical(Call& call) {
  auto path = call.arg<std::string>("path");
  return answer(canonical_folder_path(path));
}

Result<Json> notes_create(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  auto content = call.arg<std::string>("content");
  // The flag is only passed on; whether the note exists is decided in create_note, not here.
  auto open_existing = call.arg<bool>("openExisting");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(create_note(root, section, path, content, open_existing));
}

// Both paths are taken relative to the one section, so this command cannot move a note to another
// section.
Result<Json> notes_rename(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto from = call.arg<std::string>("from");
  auto to = call.arg<std::string>("to");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(rename_note(root, section, from, to));
}

// The answer is an absolute path inside the trash. It cannot be sent back as the path of another
// command, since absolute paths are refused there.
Result<Json> notes_trash(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(move_to_trash(root, section, path));
}

Result<Json> notes_import(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto source = call.arg<std::string>("source");
  auto dir = call.arg<std::string>("dir");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(import_note_file(root, section, source, dir));
}

// Not timed, unlike listing and reading. An empty query gives an empty array, not null.
Result<Json> notes_search(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto query = call.arg<std::string>("query");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(search_notes(root, section, query));
}

Result<Json> notes_folders(Call& call) {
  auto root = call.arg<std::string>("root");
  FW_TRY(NotesSection section, section_arg(call));
  auto start = std::chrono::steady_clock::now();
  return answer(timed_blocking("notes_folders", start, [&] { return list_section_folders(root, section); }));
}

// Needs no section because source and destination are fixed; the count is answered as a JSON
// number.
Result<Json> notes_adopt_drawings(Call& call) {
  auto root = call.arg<std::string>("root");
  return answer(adopt_drawings(root));
}

Result<Json> notes_create_folder(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto path = call.arg<std::string>("path");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(create_note_folder(root, section, path));
}

// Answers text, where notes_rename answers a whole entry.
Result<Json> notes_rename_folder(Call& call) {
  auto root = call.arg<std::string>("root");
  auto section_text = call.arg<std::string>("section");
  auto from = call.arg<std::string>("from");
  auto to = call.arg<std::string>("to");
  FW_TRY(NotesSection section, parse_section(section_text));
  return answer(rename_note_folder(root, section, from, to));
}

// A handler can be reached through commands() only when it has a row here. The Async rows carry
// the blocking file work, while the two Sync rows just work out a path.
constexpr CommandSpec kCommands[] = {
    {"notes_default_root", CommandKind::Sync, notes_default_root},
    {"notes_abs_path", CommandKind::Sync, notes_abs_path},
    {"notes_list", CommandKind::Async, notes_list},
    {"notes_read", CommandKind::Async, notes_read},
    {"notes_write", CommandKind::Async, notes_write},
    {"requests_script_read", CommandKind::Async, requests_script_read},
    {"requests_support_read", CommandKind::Async, requests_support_read},
    {"requests_support_write", CommandKind::Async, requests_support_write},
    {"folder_canonical", CommandKind::Async, folder_canonical},
    {"notes_create", CommandKind::Async, notes_create},
    {"notes_rename", CommandKind::Async, notes_rename},
    {"notes_trash", CommandKind::Async, notes_trash},
    {"notes_import", CommandKind::Async, notes_import},
    {"notes_search", CommandKind::Async, notes_search},
    {"notes_folders", CommandKind::Async, notes_folders},
    {"notes_adopt_drawings", CommandKind::Async, notes_adopt_drawings},
    {"notes_create_folder", CommandKind::Async, notes_create_folder},
    {"notes_rename_folder", CommandKind::Async, notes_rename_folder},
};

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  // A negative duration is clamped to zero and prints as 0ns; a plain cast would wrap it to a huge
  // number.
  uint64_t ns = duration.count() < 0 ? 0 : static_cast<uint64_t>(duration.count());
  uint64_t unit;
  const char* suffix;
  // Picks the largest unit that fits and never rounds up into the next: 999999999 ns stays
  // 999.999999ms.
  if (ns >= 1000000000)
    unit = 1000000000, suffix = "s";
  else if (ns >= 1000000)
    unit = 1000000, suffix = "ms";
  else if (ns >= 1000)
    unit = 1000, suffix = "\u00b5s";
  else
    unit = 1, suffix = "ns";
  std::string out = std::to_string(ns / unit);
  uint64_t rest = ns % unit;
  if (rest != 0) {
    std::string frac = std::to_string(rest);
    std::string digits = std::to_string(unit - 1);  // as many digits as the unit has below it
    // Restores the leading zeros that to_string drops. For 1050000000 ns the rest is 50000000,
    // eight digits against nine in 999999999, so one zero goes in front and trimming leaves 1.05s;
    // without it the text would read 1.5s. The rest is below the unit, so the subtraction cannot
    // go negative.
    frac.insert(0, digits.size() - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // The fraction cannot be empty here: a nonzero rest has a nonzero digit, where the trimming
    // stops.
    out += "." + frac;
  }
  return out + suffix;
}

// The span points at a table with static lifetime, so callers may keep it.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::notes
