// The window plugin: what the page may ask about its window, its title and
// the maximize toggle. Sizes and positions are physical pixels.
#include <nlohmann/json.hpp>

#include "platform/plugins/plugin_host.hpp"

namespace fw::plugins {

namespace {

Json position(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}}; }
Json size(const Rect& r) { return Json{{"width", r.width}, {"height", r.height}}; }

// Answers null for an index outside the list, such as -1, so the queries for the current and the
// primary monitor can pass theirs on unchecked. The test for negative values has to come before
// the cast to an unsigned type.
Json monitor(const WindowSnapshot& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.monitors.size())) return nullptr;
  const MonitorInfo& m = s.monitors[static_cast<size_t>(index)];
  // `size` and `position` describe the monitor's full area, `workArea` the separate rectangle of
  // the snapshot. The scale is passed along and not applied to any of them.
  return Json{{"name", m.name},
              {"size", size(m.geometry)},
              {"position", position(m.geometry)},
              {"scaleFactor", m.scale},
              {"workArea", Json{{"position", position(m.work_area)}, {"size", size(m.work_area)}}}};
}

// The window a command is about: the one named by the optional `label` argument, else the one the
// calling page is in.
std::string target_label(PluginCall& call) {
  return call.optional_arg<std::string>("label").value_or(call.page().window_label());
}

// The answer of one query, from the window's state.
using Query = Json (*)(const WindowSnapshot&, PluginCall&);

// Makes a command handler out of a `Query`: it asks the provider for a snapshot of the target
// window and lets `Q` pick its answer from that. Each path through it answers the call once.
template <Query Q>
void query(const std::shared_ptr<PluginCall>& call) {
  auto& window = call->host().providers().window;
  // There is no window provider without a display; the call still gets an answer, as a failure.
  if (!window) return call->answer(fail(needs_display("The window")));
  // The callback holds its own pointer to the call, so the call lives until the snapshot arrives,
  // even if this function has returned by then.
  window->snapshot(target_label(*call), [call](Result<WindowSnapshot> snapshot) {
    if (!snapshot) return call->answer(snapshot.take_error());
    // `Q` may read arguments of the call, as `q_monitor_from_point` does, and a bad one throws. It
    // is turned into a failed answer here, as the callback may run when no caller of `query` is
    // left to catch it.
    try {
      call->answer(Q(*snapshot, *call));
    } catch (const ArgumentFailure& failure) {
      call->answer(fail(failure.sentence));
    }
  });
}

// The functions from here on read only the snapshot, so they need no access to the window itself.
// Most leave the call unnamed; they take it to fit the `Query` type.
Json q_title(const WindowSnapshot& s, PluginCall&) { return s.title; }
Json q_scale(const WindowSnapshot& s, PluginCall&) { return s.scale; }
Json q_inner_position(const WindowSnapshot& s, PluginCall&) { return position(s.inner); }
Json q_outer_position(const WindowSnapshot& s, PluginCall&) { return position(s.outer); }
Json q_inner_size(const WindowSnapshot& s, PluginCall&) { return size(s.inner); }
Json q_outer_size(const WindowSnapshot& s, PluginCall&) { return size(s.outer); }
Json q_fullscreen(const WindowSnapshot& s, PluginCall&) { return s.fullscreen; }
Json q_minimized(const WindowSnapshot& s, PluginCall&) { return s.minimized; }
Json q_maximized(const WindowSnapshot& s, PluginCall&) { return s.maximized; }
Json q_focused(const WindowSnapshot& s, PluginCall&) { return s.focused; }
Json q_decorated(const WindowSnapshot& s, PluginCall&) { return s.decorated; }
Json q_resizable(const WindowSnapshot& s, PluginCall&) { return s.resizable; }
Json q_maximizable(const WindowSnapshot& s, PluginCall&) { return s.maximizable; }
Json q_minimizable(const WindowSnapshot& s, PluginCall&) { return s.minimizable; }
Json q_closable(const WindowSnapshot& s, PluginCall&) { return s.closable; }
Json q_visible(const WindowSnapshot& s, PluginCall&) { return s.visible; }
Json q_enabled(const WindowSnapshot& s, PluginCall&) { return s.enabled; }
Json q_always_on_top(const WindowSnapshot& s, PluginCall&) { return s.always_on_top; }
// Null when the snapshot has no theme.
Json q_theme(const WindowSnapshot& s, PluginCall&) { return s.theme ? Json(*s.theme) : Json(nullptr); }
// The snapshot names its monitors by index into its own list; `monitor` turns an index without an
// entry into null.
Json q_current_monitor(const WindowSnapshot& s, PluginCall&) { return monitor(s, s.current_monitor); }
Json q_primary_monitor(const WindowSnapshot& s, PluginCall&) { return monitor(s, s.primary_monitor); }
// Null when the snapshot holds no cursor position, which the page must tell apart from the point
// 0, 0.
Json q_cursor(const WindowSnapshot& s, PluginCall&) {
  if (!s.cursor) return nullptr;
  return Json{{"x", s.cursor->first}, {"y", s.cursor->second}};
}
Json q_all_windows(const WindowSnapshot& s, PluginCall&) { return s.windows; }

// Keeps the order of the snapshot's list; without monitors the answer is an empty array, not null.
Json q_available_monitors(const WindowSnapshot& s, PluginCall&) {
  Json out = Json::array();
  for (int i = 0; i < static_cast<int>(s.monitors.size()); ++i) out.push_back(monitor(s, i));
  return out;
}

// Left and top edges belong to a monitor, right and bottom edges do not, so neighbours never share
// a point. With two monitors 1920 wide at x 0 and x 1920, a point at x 1919 is on the first and
// one at 1920 on the second. Where monitors overlap, as when mirrored, the first in the list wins;
// a point outside them all gives null.
Json q_monitor_from_point(const WindowSnapshot& s, PluginCall& call) {
  // Both are read before the search, so a missing coordinate fails the call even when there are no
  // monitors.
  auto x = call.arg<double>("x");
  auto y = call.arg<double>("y");
  for (int i = 0; i < static_cast<int>(s.monitors.size()); ++i) {
    const Rect& g = s.monitors[static_cast<size_t>(i)].geometry;
    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return monitor(s, i);
  }
  return nullptr;
}

// Names of the window's scene on other systems; a desktop window has none.
Result<Json> none(PluginCall&) { return Json(nullptr); }

// The new title comes in the argument `value`. The call is answered only when the provider reports
// back, and the callback keeps it alive until then.
void set_title(const std::shared_ptr<PluginCall>& call) {
  auto title = call->arg<std::string>("value");
  auto& window = call->host().providers().window;
  if (!window) return call->answer(fail(needs_display("The window")));
  window->set_title(target_label(*call), std::move(title), [call](Status done) {
    // Success answers null, a failure its message. Both branches are spelled out as `Result<Json>`
    // because the conditional needs one common type.
    call->answer(done ? Result<Json>(Json(nullptr)) : Result<Json>(done.take_error()));
  });
}

// Leaves it to the provider which way to switch, and does not answer the new state; the page asks
// `is_maximized` for that.
void toggle_maximize(const std::shared_ptr<PluginCall>& call) {
  auto& window = call->host().providers().window;
  if (!window) return call->answer(fail(needs_display("The window")));
  window->toggle_maximize(target_label(*call), [call](Status done) {
    call->answer(done ? Result<Json>(Json(nullptr)) : Result<Json>(done.take_error()));
  });
}

// Handlers built with `query`, and the two that change the window, answer the call themselves,
// possibly later. `none` returns its result at once and is wrapped by `answer_with`. A new query
// needs a function of the `Query` type and a row here.
constexpr PluginCommand kCommands[] = {
    {"plugin:window|title", PluginRun::Inline, query<q_title>},
    {"plugin:window|scale_factor", PluginRun::Inline, query<q_scale>},
    {"plugin:window|inner_position", PluginRun::Inline, query<q_inner_position>},
    {"plugin:window|outer_position", PluginRun::Inline, query<q_outer_position>},
    {"plugin:window|inner_size", PluginRun::Inline, query<q_inner_size>},
    {"plugin:window|outer_size", PluginRun::Inline, query<q_outer_size>},
    {"plugin:window|is_fullscreen", PluginRun::Inline, query<q_fullscreen>},
    {"plugin:window|is_minimized", PluginRun::Inline, query<q_minimized>},
    {"plugin:window|is_maximized", PluginRun::Inline, query<q_maximized>},
    {"plugin:window|is_focused", PluginRun::Inline, query<q_focused>},
    {"plugin:window|is_decorated", PluginRun::Inline, query<q_decorated>},
    {"plugin:window|is_resizable", PluginRun::Inline, query<q_resizable>},
    {"plugin:window|is_maximizable", PluginRun::Inline, query<q_maximizable>},
    {"plugin:window|is_minimizable", PluginRun::Inline, query<q_minimizable>},
    {"plugin:window|is_closable", PluginRun::Inline, query<q_closable>},
    {"plugin:window|is_visible", PluginRun::Inline, query<q_visible>},
    {"plugin:window|is_enabled", PluginRun::Inline, query<q_enabled>},
    {"plugin:window|is_always_on_top", PluginRun::Inline, query<q_always_on_top>},
    {"plugin:window|theme", PluginRun::Inline, query<q_theme>},
    {"plugin:window|current_monitor", PluginRun::Inline, query<q_current_monitor>},
    {"plugin:window|primary_monitor", PluginRun::Inline, query<q_primary_monitor>},
    {"plugin:window|available_monitors", PluginRun::Inline, query<q_available_monitors>},
    {"plugin:window|monitor_from_point", PluginRun::Inline, query<q_monitor_from_point>},
    {"plugin:window|cursor_position", PluginRun::Inline, query<q_cursor>},
    {"plugin:window|get_all_windows", PluginRun::Inline, query<q_all_windows>},
    {"plugin:window|activity_name", PluginRun::Inline, answer_with<none>},
    {"plugin:window|scene_identifier", PluginRun::Inline, answer_with<none>},
    {"plugin:window|set_title", PluginRun::Inline, set_title},
    {"plugin:window|internal_toggle_maximize", PluginRun::Inline, toggle_maximize},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const PluginCommand> window_commands() { return kCommands; }

}  // namespace fw::plugins
