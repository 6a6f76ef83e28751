// One whole-value command per run, so the process's high-water mark of
// resident memory is that command's: prints {"ms", "peak_mib", "answer"}
// with the answer's size in bytes (or its sentence).
//
//   bench_values csv-cell FILE        csv_open (no header) + csv_get_cell row 0, column 1
//   bench_values csv-record FILE      csv_open (no header) + csv_get_record row 0
//   bench_values csv-row FILE         csv_open (no header) + csv_get_row row 0
//   bench_values csv-window FILE      csv_open + csv_read_window of the first 100 rows
//   bench_values csv-open FILE        csv_open alone (the index build)
//   bench_values jsonl-line FILE      jsonl_open + jsonl_get_line 0
//   bench_values jsonl-cell FILE      jsonl_open + jsonl_get_cell line 0, column 0
//   bench_values jsonl-open FILE      jsonl_open alone (the index and the column sample)
//   bench_values note ROOT PATH       notes_read of Notes/PATH
//   bench_values pem FILE             decode_x509_data with the arguments' JSON text in
//                                     FILE, read and parsed as the window's transport
//                                     reads a request's body (64 KiB at a time, the
//                                     text released once parsed)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/command_runner.hpp"
#include "csv/csv_state.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::csv {
std::span<const CommandSpec> commands();
}
namespace fw::jsonl {
std::span<const CommandSpec> commands();
}
namespace fw::notes {
std::span<const CommandSpec> commands();
}
namespace fw::nettools {
std::span<const CommandSpec> commands();
}

namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::csv::commands(), fw::jsonl::commands(),
                                                        fw::notes::commands(), fw::nettools::commands()};
  return tables;
}

void bench::register_state(App& a) {
  a.state().manage(std::make_shared<fw::csv::CsvFiles>());
  a.state().manage(std::make_shared<fw::jsonl::JsonlFiles>());
}
}  // namespace fw

namespace {

using fw::Json;

Json local(const std::string& path) { return {{"kind", "local"}, {"path", path}}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_values csv-cell|csv-record|csv-row|csv-window|csv-open|jsonl-line|jsonl-cell|"
                 "jsonl-open FILE | note ROOT PATH\n");
    return 2;
  }
  const std::string kind = argv[1], file = argv[2];
  fw::bench::app();
  const auto started = std::chrono::steady_clock::now();
  fw::bench::Reply reply;
  if (kind == "csv-cell" || kind == "csv-record" || kind == "csv-row" || kind == "csv-window" || kind == "csv-open") {
    const Json info = fw::bench::call(
        "csv_open", {{"source", local(file)}, {"hasHeader", false}, {"delimiter", ","}, {"quote", "\""}});
    if (kind == "csv-cell")
      reply = fw::bench::run("csv_get_cell", {{"id", info["id"]}, {"row", 0}, {"column", 1}});
    else if (kind == "csv-record" || kind == "csv-row")
      reply = fw::bench::run(kind == "csv-record" ? "csv_get_record" : "csv_get_row", {{"id", info["id"]}, {"row", 0}});
    else if (kind == "csv-window")
      reply =
          fw::bench::run("csv_read_window", {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", {0, 1}}});
    else
      reply = {true, info.dump(), {}, false};
  } else if (kind == "jsonl-line" || kind == "jsonl-cell" || kind == "jsonl-open") {
    const Json info = fw::bench::call("jsonl_open", {{"source", local(file)}});
    if (kind == "jsonl-line")
      reply = fw::bench::run("jsonl_get_line", {{"id", info["id"]}, {"row", 0}});
    else if (kind == "jsonl-cell")
      reply = fw::bench::run("jsonl_get_cell", {{"id", info["id"]}, {"row", 0}, {"column", 0}});
    else
      reply = {true, info.dump(), {}, false};
  } else if (kind == "pem") {
    std::ifstream in(file, std::ios::binary);
    std::string body;
    char piece[64 * 1024];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) body.append(piece, static_cast<size_t>(in.gcount()));
    reply = fw::bench::run_text("decode_x509_data", std::move(body));
  } else if (kind == "note" && argc > 3) {
    reply = fw::bench::run("notes_read", {{"root", file}, {"section", "Notes"}, {"path", argv[3]}});
  } else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  struct rusage use {};
  ::getrusage(RUSAGE_SELF, &use);
  const Json answer = reply.ok ? Json(reply.text.size()) : Json(reply.text);
  std::printf("%s\n", Json{{"ms", ms}, {"peak_mib", use.ru_maxrss / 1024.0}, {"answer", answer}}.dump().c_str());
  return 0;
}
