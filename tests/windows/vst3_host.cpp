#include "vst3_host.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace fusko::test::windows {

namespace {

v3_funknown* unknown(void* obj) { return *static_cast<v3_funknown**>(obj); }

std::string field(const char* s, std::size_t size) { return std::string(s, strnlen(s, size)); }

std::string hex(const std::uint8_t* id) {
  // The COM order of a Windows class id back to the order the text shows.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const int i : order) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

template <class F>
F export_of(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// IBStream over bytes in memory.
struct MemoryStream {
  struct Table {
    v3_funknown unknown;
    v3_bstream stream;
  };
  const Table* table;
  MemoryStream* self;
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;

  static MemoryStream& of(void* p) { return *static_cast<MemoryStream*>(p)->self; }
  static v3_result V3_API query(void* p, const v3_tuid, void** obj) {
    *obj = p;
    return V3_OK;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API read(void* p, void* buffer, int32_t n, int32_t* got) {
    MemoryStream& s = of(p);
    if (n < 0) return V3_INVALID_ARG;
    const std::size_t left = s.bytes.size() - std::min(s.position, s.bytes.size());
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), left);
    if (k > 0) std::memcpy(buffer, s.bytes.data() + s.position, k);
    s.position += k;
    if (got != nullptr) *got = static_cast<int32_t>(k);
    return V3_OK;
  }
  static v3_result V3_API write(void* p, void* buffer, int32_t n, int32_t* written) {
    MemoryStream& s = of(p);
    if (n < 0) return V3_INVALID_ARG;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    if (s.position + static_cast<std::size_t>(n) > s.bytes.size()) s.bytes.resize(s.position + static_cast<std::size_t>(n));
    std::copy(b, b + n, s.bytes.begin() + static_cast<std::ptrdiff_t>(s.position));
    s.position += static_cast<std::size_t>(n);
    if (written != nullptr) *written = n;
    return V3_OK;
  }
  static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result) {
    MemoryStream& s = of(p);
    const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? static_cast<int64_t>(s.position)
                                                                        : static_cast<int64_t>(s.bytes.size());
    if (base + pos < 0) return V3_INVALID_ARG;
    s.position = static_cast<std::size_t>(base + pos);
    if (result != nullptr) *result = static_cast<int64_t>(s.position);
    return V3_OK;
  }
  static v3_result V3_API tell(void* p, int64_t* pos) {
    if (pos != nullptr) *pos = static_cast<int64_t>(of(p).position);
    return V3_OK;
  }
  static constexpr Table functions = {{&query, &ref, &unref}, {&read, &write, &seek, &tell}};

  explicit MemoryStream(std::vector<std::uint8_t> b = {}) : table(&functions), self(this), bytes(std::move(b)) {}
  v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(this); }
};

}  // namespace

Module::Module(const std::wstring& path) {
  handle_ = LoadLibraryW(path.c_str());
  if (handle_ == nullptr) return;
  auto init = export_of<bool (*)()>(handle_, "InitDll");
  auto exit = export_of<bool (*)()>(handle_, "ExitDll");
  auto factory = export_of<void* (*)()>(handle_, "GetPluginFactory");
  if (init == nullptr || exit == nullptr || factory == nullptr) return;
  init_ = init;
  exit_ = exit;
  get_factory_ = factory;
}

Module::~Module() {
  if (handle_ != nullptr) FreeLibrary(handle_);
}

FactoryInfo Module::describe() const {
  FactoryInfo out;
  void* f = factory();
  if (f == nullptr) return out;
  auto* table = static_cast<v3_plugin_factory_cpp*>(*static_cast<void**>(f));
  v3_factory_info info{};
  table->v1.get_factory_info(f, &info);
  out.vendor = field(info.vendor, sizeof info.vendor);
  out.url = field(info.url, sizeof info.url);
  out.email = field(info.email, sizeof info.email);
  void* f2 = nullptr;
  unknown(f)->query_interface(f, v3_plugin_factory_2_iid, &f2);
  const int32_t n = table->v1.num_classes(f);
  for (int32_t i = 0; i < n; ++i) {
    ClassInfo c;
    v3_class_info basic{};
    if (table->v1.get_class_info(f, i, &basic) != V3_OK) continue;
    c.class_id = hex(basic.class_id);
    c.category = field(basic.category, sizeof basic.category);
    c.name = field(basic.name, sizeof basic.name);
    if (f2 != nullptr) {
      // IPluginFactory2's table extends IPluginFactory's.
      auto* t2 = static_cast<v3_plugin_factory_cpp*>(*static_cast<void**>(f2));
      v3_class_info_2 info2{};
      if (t2->v2.get_class_info_2(f2, i, &info2) == V3_OK) {
        c.vendor = field(info2.vendor, sizeof info2.vendor);
        c.version = field(info2.version, sizeof info2.version);
        c.sdk_version = field(info2.sdk_version, sizeof info2.sdk_version);
        c.subcategories = field(info2.sub_categories, sizeof info2.sub_categories);
      }
    }
    out.classes.push_back(c);
  }
  if (f2 != nullptr) unknown(f2)->unref(f2);
  unknown(f)->unref(f);
  return out;
}

std::optional<Audio> read_wav(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
  const std::uint8_t* data = nullptr;
  std::size_t data_size = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = u32(at + 4);
    if (at + 8 + size > b.size()) break;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = u16(at + 8);
      channels = u16(at + 10);
      rate = u32(at + 12);
      bits = u16(at + 22);
      if (format == 0xFFFE && size >= 26) format = u16(at + 32);  // the sub-format's first field
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      data = b.data() + at + 8;
      data_size = size;
    }
    at += 8 + size + (size & 1);
  }
  if (data == nullptr || (channels != 1 && channels != 2) || rate == 0) return std::nullopt;
  const bool is_float = format == 3 && bits == 32;
  if (!is_float && !(format == 1 && (bits == 16 || bits == 24 || bits == 32))) return std::nullopt;
  const std::size_t bytes = bits / 8;
  const std::size_t frames = data_size / (bytes * channels);
  Audio a;
  a.rate = rate;
  a.l.resize(frames);
  a.r.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      const std::uint8_t* p = data + (i * channels + c) * bytes;
      float v = 0.0f;
      if (is_float) {
        std::memcpy(&v, p, 4);
      } else {
        std::int32_t s = 0;
        for (std::size_t k = 0; k < bytes; ++k) s |= static_cast<std::int32_t>(p[k]) << (8 * (4 - bytes + k));
        v = static_cast<float>(static_cast<double>(s) / 2147483648.0);
      }
      (c == 0 ? a.l : a.r)[i] = v;
    }
    if (channels == 1) a.r[i] = a.l[i];
  }
  return a;
}

Instance::Instance(const Module& module, const std::uint8_t class_id[16]) {
  void* f = module.factory();
  if (f == nullptr) return;
  auto* table = static_cast<v3_plugin_factory_cpp*>(*static_cast<void**>(f));
  void* obj = nullptr;
  if (table->v1.create_instance(f, class_id, v3_component_iid, &obj) == V3_OK && obj != nullptr) {
    component_ = static_cast<v3_component**>(obj);
    unknown(component_)->query_interface(component_, v3_audio_processor_iid, reinterpret_cast<void**>(&processor_));
    unknown(component_)->query_interface(component_, v3_edit_controller_iid, reinterpret_cast<void**>(&controller_));
    v3_cpp_obj_initialize(component_, nullptr);
  }
  unknown(f)->unref(f);
}

Instance::~Instance() {
  if (component_ == nullptr) return;
  v3_cpp_obj(component_)->set_active(component_, 0);
  v3_cpp_obj_terminate(component_);
  if (controller_ != nullptr) unknown(controller_)->unref(controller_);
  if (processor_ != nullptr) unknown(processor_)->unref(processor_);
  unknown(component_)->unref(component_);
}

bool Instance::activate(double rate, std::int32_t max_block) {
  v3_process_setup setup{V3_OFFLINE, V3_SAMPLE_32, max_block, rate};
  if (v3_cpp_obj(processor_)->setup_processing(processor_, &setup) != V3_OK) return false;
  if (v3_cpp_obj(component_)->set_active(component_, 1) != V3_OK) return false;
  return v3_cpp_obj(processor_)->set_processing(processor_, 1) == V3_OK;
}

void Instance::deactivate() {
  v3_cpp_obj(processor_)->set_processing(processor_, 0);
  v3_cpp_obj(component_)->set_active(component_, 0);
}

std::uint32_t Instance::latency() const { return v3_cpp_obj(processor_)->get_latency_samples(processor_); }

std::optional<Audio> Instance::render(const Audio& in, std::int32_t block) {
  Audio out;
  out.rate = in.rate;
  out.l.resize(in.frames());
  out.r.resize(in.frames());
  for (std::size_t from = 0; from < in.frames(); from += static_cast<std::size_t>(block)) {
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), in.frames() - from));
    float* in_ptr[2] = {const_cast<float*>(in.l.data()) + from, const_cast<float*>(in.r.data()) + from};
    float* out_ptr[2] = {out.l.data() + from, out.r.data() + from};
    v3_audio_bus_buffers inputs[1]{};
    inputs[0].num_channels = 2;
    inputs[0].channel_buffers_32 = in_ptr;
    v3_audio_bus_buffers outputs[1]{};
    outputs[0].num_channels = 2;
    outputs[0].channel_buffers_32 = out_ptr;
    v3_process_data data{};
    data.process_mode = V3_OFFLINE;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    if (v3_cpp_obj(processor_)->process(processor_, &data) != V3_OK) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> Instance::state() {
  MemoryStream s;
  if (v3_cpp_obj(component_)->get_state(component_, s.stream()) != V3_OK) return std::nullopt;
  return s.bytes;
}

bool Instance::load(const std::vector<std::uint8_t>& bytes) {
  MemoryStream s(bytes);
  return v3_cpp_obj(component_)->set_state(component_, s.stream()) == V3_OK;
}

}  // namespace fusko::test::windows
