// Meets the two reports the UBSan suppressions are about:
//   engine  creates and tears down a JavaScript machine of the web engine,
//           whose shared pointers are released through our exported copy
//   own     releases a shared pointer of ours whose deleter calls through the
//           wrong type: a real fault, on the same out-of-line release path
#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const { return 0; }
};
struct Square : Shape {
  int sides() const override { return 4; }
};

volatile int sink = 0;

int engine() {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "6 * 7", -1);
  const int answer = jsc_value_to_int32(value);
  g_object_unref(value);
  g_object_unref(context);
  return answer == 42 ? 0 : 1;
}

int own() {
  std::shared_ptr<Shape> shape(new Shape, [](Shape* s) {
    sink = static_cast<Square*>(s)->sides();
    delete s;
  });
  // A weak reference makes the release take the out-of-line last-use path.
  std::weak_ptr<Shape> watcher = shape;
  shape.reset();
  return watcher.expired() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "engine") == 0) return engine();
  if (argc == 2 && std::strcmp(argv[1], "own") == 0) return own();
  std::fprintf(stderr, "usage: ubsan_suppression_probe engine|own\n");
  return 2;
}
