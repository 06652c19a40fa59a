#include "vst3/run_loop.hpp"

// The Windows form is in win32_timers.cpp.
#if !defined(_WIN32)

#include <algorithm>
#include <atomic>

#include "vst3/ids.hpp"

namespace fusko::vst3 {

// One timer or one watched descriptor, as the host's loop holds it: a
// reference-counted object of its own, which outlives the glue if the host
// keeps it, and then does nothing.
struct RunLoopGlue::Handler {
  Face<Handler> timer_face{};
  Face<Handler> event_face{};
  std::atomic<std::uint32_t> refs{1};
  RunLoopGlue* glue;
  bool is_timer;
  clap_id id = CLAP_INVALID_ID;
  std::uint32_t period_ms = 0;
  int fd = -1;
  v3_run_loop** registered_on = nullptr;

  Handler(RunLoopGlue* g, bool timer) : glue(g), is_timer(timer) {
    timer_face = {&timer_table, this};
    event_face = {&event_table, this};
  }

  static Handler& of(void* p) { return owner_of<Handler>(p); }
  static v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj) {
    if (obj == nullptr) return V3_INVALID_ARG;
    Handler& h = of(p);
    void* face = nullptr;
    if (same_id(iid, v3_funknown_iid)) face = h.is_timer ? &h.timer_face : &h.event_face;
    if (same_id(iid, v3_timer_handler_iid) && h.is_timer) face = &h.timer_face;
    if (same_id(iid, v3_event_handler_iid) && !h.is_timer) face = &h.event_face;
    *obj = face;
    if (face == nullptr) return V3_NO_INTERFACE;
    ++h.refs;
    return V3_OK;
  }
  static uint32_t V3_API ref(void* p) { return ++of(p).refs; }
  static uint32_t V3_API unref(void* p) {
    Handler& h = of(p);
    const std::uint32_t r = --h.refs;
    if (r == 0) delete &h;
    return r;
  }
  static void V3_API on_timer(void* p) {
    Handler& h = of(p);
    if (h.glue != nullptr) h.glue->callbacks_.on_timer(h.glue->callbacks_.context, h.id);
  }
  static void V3_API on_fd_is_set(void* p, int fd) {
    Handler& h = of(p);
    if (h.glue != nullptr && fd == h.fd) h.glue->callbacks_.on_fd(h.glue->callbacks_.context, fd);
  }

  static constexpr v3_timer_handler_cpp timer_table = {{&query_interface, &ref, &unref}, {&on_timer}};
  static constexpr v3_event_handler_cpp event_table = {{&query_interface, &ref, &unref}, {&on_fd_is_set}};
};

RunLoopGlue::~RunLoopGlue() { clear(); }

void RunLoopGlue::set_context_loop(v3_funknown** context) noexcept {
  v3_run_loop** fresh = query<v3_run_loop>(context, v3_run_loop_iid);
  if (current_ != nullptr && current_ == context_loop_.get()) {
    for (Handler* h : handlers_) detach(*h);
    current_ = nullptr;
  }
  context_loop_.adopt(fresh);
  rebind();
}

void RunLoopGlue::set_frame_loop(v3_funknown** frame) noexcept {
  v3_run_loop** fresh = query<v3_run_loop>(frame, v3_run_loop_iid);
  // Off the old frame's loop before letting it go: it may be on its way out.
  if (current_ != nullptr && current_ == frame_loop_.get()) {
    for (Handler* h : handlers_) detach(*h);
    current_ = nullptr;
  }
  frame_loop_.adopt(fresh);
  rebind();
}

void RunLoopGlue::rebind() noexcept {
  v3_run_loop** wanted = context_loop_ ? context_loop_.get() : frame_loop_.get();
  if (wanted == current_) return;
  for (Handler* h : handlers_) detach(*h);
  current_ = wanted;
  for (Handler* h : handlers_) attach(*h);
}

bool RunLoopGlue::attach(Handler& h) noexcept {
  if (current_ == nullptr || h.registered_on != nullptr) return h.registered_on != nullptr;
  v3_run_loop* loop = v3_cpp_obj(current_);
  const v3_result r =
      h.is_timer ? loop->register_timer(current_, reinterpret_cast<v3_timer_handler**>(&h.timer_face), h.period_ms)
                 : loop->register_event_handler(current_, reinterpret_cast<v3_event_handler**>(&h.event_face), h.fd);
  if (r != V3_OK) return false;
  h.registered_on = current_;
  return true;
}

void RunLoopGlue::detach(Handler& h) noexcept {
  if (h.registered_on == nullptr) return;
  v3_run_loop* loop = v3_cpp_obj(h.registered_on);
  if (h.is_timer)
    loop->unregister_timer(h.registered_on, reinterpret_cast<v3_timer_handler**>(&h.timer_face));
  else
    loop->unregister_event_handler(h.registered_on, reinterpret_cast<v3_event_handler**>(&h.event_face));
  h.registered_on = nullptr;
}

bool RunLoopGlue::add_timer(std::uint32_t period_ms, clap_id* id) noexcept {
  if (id == nullptr || current_ == nullptr) return false;
  Handler* h = nullptr;
  try {
    h = new Handler(this, true);
    handlers_.push_back(h);
  } catch (...) {
    delete h;
    return false;
  }
  h->id = next_id_++;
  h->period_ms = std::max<std::uint32_t>(period_ms, 1);
  if (!attach(*h)) {
    handlers_.pop_back();
    h->glue = nullptr;
    Handler::unref(&h->timer_face);
    return false;
  }
  *id = h->id;
  return true;
}

bool RunLoopGlue::remove_timer(clap_id id) noexcept {
  const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](Handler* h) { return h->is_timer && h->id == id; });
  if (it == handlers_.end()) return false;
  Handler* h = *it;
  handlers_.erase(it);
  detach(*h);
  h->glue = nullptr;
  Handler::unref(&h->timer_face);
  return true;
}

bool RunLoopGlue::add_fd(int fd) noexcept {
  if (fd < 0 || current_ == nullptr) return false;
  for (Handler* h : handlers_)
    if (!h->is_timer && h->fd == fd) return false;
  Handler* h = nullptr;
  try {
    h = new Handler(this, false);
    handlers_.push_back(h);
  } catch (...) {
    delete h;
    return false;
  }
  h->fd = fd;
  if (!attach(*h)) {
    handlers_.pop_back();
    h->glue = nullptr;
    Handler::unref(&h->event_face);
    return false;
  }
  return true;
}

bool RunLoopGlue::remove_fd(int fd) noexcept {
  const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](Handler* h) { return !h->is_timer && h->fd == fd; });
  if (it == handlers_.end()) return false;
  Handler* h = *it;
  handlers_.erase(it);
  detach(*h);
  h->glue = nullptr;
  Handler::unref(&h->event_face);
  return true;
}

void RunLoopGlue::clear() noexcept {
  for (Handler* h : handlers_) {
    detach(*h);
    h->glue = nullptr;
    Handler::unref(&h->timer_face);
  }
  handlers_.clear();
  current_ = nullptr;
  frame_loop_.reset();
  context_loop_.reset();
}

}  // namespace fusko::vst3

#endif  // !_WIN32
