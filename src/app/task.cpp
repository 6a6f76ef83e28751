#include "app/task.hpp"

#include <new>

#include "app/log.hpp"

namespace fw {

std::string fault_text(std::string_view where) {
  std::string detail = "an exception of an unknown type";
  bool memory = false;
  try {
    if (std::exception_ptr fault = std::current_exception()) std::rethrow_exception(fault);
  } catch (const std::bad_alloc& e) {
    memory = true;
    detail = e.what();
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
  }
  while (!where.empty() && where.back() == ' ') where.remove_suffix(1);
  // A library's text may quote some of the input it choked on: a little.
  if (detail.size() > 300) detail.resize(300);
  log::error("fennowick::app::fault", std::string(where) + " " + detail);
  return memory ? "there was not enough memory" : "an internal error stopped it (the log has the details)";
}

}  // namespace fw
