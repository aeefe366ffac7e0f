// QEMU TCG plugin: counts the guest's executed instructions per address and its
// non-sequential control transfers (taken branches, calls, returns, exception entries),
// each within the measurement window the guest has opened, and writes them out at exit.
// bench/run prices them with the core's cycle table.
//
// A window is opened by executing entry k of the guest's mark table (a row of 16-bit
// `bx lr`): from that instruction on, everything counts in window k until the next mark.
// Counting per executed instruction (not per translation block) keeps the figures exact
// when QEMU abandons a block part-way, as it does for device accesses under -icount.
//
// Arguments: marks=<address of the table>,windows=<entries>,out=<file>.
//
// Debian's QEMU ships no plugin header, so the few calls used are declared here from
// their documented signatures (plugin API version 1, QEMU 7.x).

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
using qemu_plugin_id_t = uint64_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };

using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using qemu_plugin_vcpu_udata_cb_t = void (*)(unsigned int, void*);
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t, void*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
qemu_plugin_insn* qemu_plugin_tb_get_insn(const qemu_plugin_tb* tb, size_t idx);
const void* qemu_plugin_insn_data(const qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const qemu_plugin_insn* insn);
void qemu_plugin_register_vcpu_insn_exec_cb(qemu_plugin_insn* insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) extern const int qemu_plugin_version;
const int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const void* info, int argc,
                                                               char** argv);
}

namespace {

constexpr int maxWindows = 256;
constexpr size_t maxInsnBytes = 4;  // Thumb-2: 2 or 4

/// One guest instruction, shared by every translation of its address.
struct Insn {
  uint64_t addr = 0;
  uint32_t size = 0;
  uint8_t bytes[maxInsnBytes] = {};
  int mark = -1;                 ///< the window this instruction opens, or -1
  std::vector<uint64_t> counts;  ///< executions per window
};

struct Profile {
  uint64_t marks = 0;
  int windows = 0;
  std::string out;
  std::unordered_map<uint64_t, std::unique_ptr<Insn>> insns;
  /// (window, from, to) -> count, for every transfer that is not to the next address.
  std::map<std::tuple<int, uint64_t, uint64_t>, uint64_t> edges;
  const Insn* previous = nullptr;
  int window = 0;
  bool conflict = false;  ///< the same address seen with other bytes: code changed at run time
  bool written = false;   ///< the profile is out: later executions are not counted
};

// Never destroyed: QEMU calls the exit callback from its own exit handler, which may run
// after this library's static destructors.
Profile& profile = *new Profile;

// QEMU's plugin output goes to its log, which is off unless asked for: say it on stderr too.
void fail(const std::string& what) {
  const std::string line = "insn_profile: " + what + "\n";
  std::fputs(line.c_str(), stderr);
  qemu_plugin_outs(line.c_str());
}

void onExec(unsigned int /*vcpu*/, void* userdata) {
  auto* insn = static_cast<Insn*>(userdata);
  if (profile.written) return;
  const Insn* prev = profile.previous;
  if (prev != nullptr && insn->addr != prev->addr + prev->size) {
    ++profile.edges[{profile.window, prev->addr, insn->addr}];
  }
  if (insn->mark >= 0) profile.window = insn->mark;
  ++insn->counts[static_cast<size_t>(profile.window)];
  profile.previous = insn;
}

void onTranslate(qemu_plugin_id_t /*id*/, qemu_plugin_tb* tb) {
  const size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n; ++i) {
    qemu_plugin_insn* handle = qemu_plugin_tb_get_insn(tb, i);
    const uint64_t addr = qemu_plugin_insn_vaddr(handle);
    const size_t loaded = qemu_plugin_insn_size(handle);
    uint8_t bytes[maxInsnBytes] = {};
    std::memcpy(bytes, qemu_plugin_insn_data(handle),
                loaded < maxInsnBytes ? loaded : maxInsnBytes);
    // Near the end of a page QEMU also reads the next halfword into an instruction's
    // bytes, so its size is taken from the encoding: a first halfword 0b11101, 0b11110
    // or 0b11111 in its top bits starts a 32-bit Thumb instruction.
    const unsigned top = bytes[1] >> 3U;
    const size_t size = top == 0x1D || top == 0x1E || top == 0x1F ? 4 : 2;
    if (loaded < size) {
      fail("instruction at " + std::to_string(addr) + " shorter than its encoding");
      profile.conflict = true;
    }
    std::memset(bytes + size, 0, sizeof bytes - size);

    std::unique_ptr<Insn>& slot = profile.insns[addr];
    if (!slot) {
      slot = std::make_unique<Insn>();
      slot->addr = addr;
      slot->size = static_cast<uint32_t>(size);
      std::memcpy(slot->bytes, bytes, sizeof bytes);
      slot->counts.assign(static_cast<size_t>(profile.windows), 0);
      if (addr >= profile.marks &&
          addr < profile.marks + 2U * static_cast<uint64_t>(profile.windows) &&
          (addr - profile.marks) % 2 == 0) {
        slot->mark = static_cast<int>((addr - profile.marks) / 2);
      }
    } else if (slot->size != size || std::memcmp(slot->bytes, bytes, sizeof bytes) != 0) {
      fail("the code at " + std::to_string(addr) + " changed while running");
      profile.conflict = true;
    }
    qemu_plugin_register_vcpu_insn_exec_cb(handle, onExec, QEMU_PLUGIN_CB_NO_REGS, slot.get());
  }
}

void onExit(qemu_plugin_id_t /*id*/, void* /*userdata*/) {
  profile.written = true;
  FILE* file = std::fopen(profile.out.c_str(), "w");
  if (file == nullptr) {
    fail("cannot write " + profile.out + ": " + std::strerror(errno));
    return;
  }
  // A consumer must refuse a profile without its last line: it was cut short.
  std::fprintf(file, "profile %d\n", profile.windows);
  if (profile.conflict) std::fprintf(file, "conflict\n");
  for (const auto& [addr, insn] : profile.insns) {
    for (size_t w = 0; w < insn->counts.size(); ++w) {
      if (insn->counts[w] == 0) continue;
      std::fprintf(file, "i %zu %" PRIx64 " %u ", w, addr, insn->size);
      for (uint32_t b = 0; b < insn->size && b < maxInsnBytes; ++b)
        std::fprintf(file, "%02x", insn->bytes[b]);
      std::fprintf(file, " %" PRIu64 "\n", insn->counts[w]);
    }
  }
  for (const auto& [key, count] : profile.edges) {
    const auto& [w, from, to] = key;
    std::fprintf(file, "e %d %" PRIx64 " %" PRIx64 " %" PRIu64 "\n", w, from, to, count);
  }
  std::fprintf(file, "end\n");
  if (std::fclose(file) != 0) fail("cannot finish " + profile.out + ": " + std::strerror(errno));
}

bool parseArgument(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = arg.substr(0, eq);
  const std::string value = arg.substr(eq + 1);
  char* end = nullptr;
  if (key == "marks") {
    profile.marks = std::strtoull(value.c_str(), &end, 0);
    return end != value.c_str() && *end == '\0';
  }
  if (key == "windows") {
    const long windows = std::strtol(value.c_str(), &end, 0);
    profile.windows = static_cast<int>(windows);
    return end != value.c_str() && *end == '\0' && windows >= 1 && windows <= maxWindows;
  }
  if (key == "out") {
    profile.out = value;
    return !value.empty();
  }
  return false;
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const void* /*info*/, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!parseArgument(argv[i])) {
      fail(std::string("bad argument '") + argv[i] + "' (marks=ADDR,windows=N,out=FILE)");
      return -1;
    }
  }
  if (profile.marks == 0 || profile.windows == 0 || profile.out.empty()) {
    fail("needs marks=ADDR,windows=N,out=FILE");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
  qemu_plugin_register_atexit_cb(id, onExit, nullptr);
  return 0;
}
