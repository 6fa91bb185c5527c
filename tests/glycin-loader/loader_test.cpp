// The glycin loader as glycin drives it: this test is the server of a
// peer-to-peer D-Bus connection (anonymous authentication, as glycin's), the
// loader a child process with the other end of a socket pair as standard
// input (interface 1+) or as `--dbus-fd 3` (2+). Init gets the picture
// through a socket written by another thread; Frame's memfd is checked as
// glycin takes it (sealed against resizing, then mapped writable and sealed
// for good) and its rows against the host view's decode. Some runs add
// glycin 1.2's sandbox: its allow-list of system calls, trapping the rest,
// and an address-space limit.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "tools/trnwrite/trnwrite.h"

namespace {

namespace fs = std::filesystem;
using zidiz::trnwrite::LayerDraft;
using zidiz::trnwrite::PictureDraft;

// Milliseconds, for each method call made through Call. A loader that hangs then yields an error
// without a remote name, which Call records as "(no D-Bus error)", instead of blocking the test.
constexpr int kCallTimeoutMs = 10000;
constexpr char kLoadingError[] = "org.gnome.glycin.Error.LoadingError";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its runtime needs calls off the list, and address space
#else
constexpr bool kSanitized = false;
#endif

// A file that cannot be opened gives an empty vector, not an exception, because the stream
// iterator then starts at its end.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The system calls glycin 1.2's sandbox lets through; it traps every other.
constexpr const char* kGlycin12Calls[] = {
    "access", "arch_prctl", "arm_fadvise64_64", "brk", "capget", "capset", "chdir", "clock_getres",
    "clock_gettime", "clock_gettime64", "clone", "clone3", "close", "connect", "creat", "dup", "epoll_create",
    "epoll_create1", "epoll_ctl", "epoll_pwait", "epoll_wait", "eventfd", "eventfd2", "execve", "exit",
    "faccessat", "fadvise64", "fadvise64_64", "fchdir", "fcntl", "fcntl64", "fstat", "fstatfs", "fstatfs64",
    "ftruncate", "ftruncate64", "futex", "futex_time64", "get_mempolicy", "getcwd", "getdents64", "getegid",
    "getegid32", "geteuid", "geteuid32", "getgid", "getgid32", "getpid", "getppid", "getrandom", "gettid",
    "gettimeofday", "getuid", "getuid32", "ioctl", "madvise", "membarrier", "memfd_create", "mmap", "mmap2",
    "mprotect", "mremap", "munmap", "newfstatat", "open", "openat", "pipe", "pipe2", "pivot_root", "poll",
    "ppoll", "ppoll_time64", "prctl", "pread64", "prlimit64", "read", "readlink", "readlinkat", "recvfrom",
    "recvmsg", "rseq", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sched_getaffinity", "sched_yield",
    "sendmsg", "sendto", "set_mempolicy", "set_robust_list", "set_thread_area", "set_tid_address", "set_tls",
    "sigaltstack", "signalfd4", "socket", "socketcall", "stat", "statfs", "statfs64", "statx", "sysinfo",
    "timerfd_create", "timerfd_settime", "timerfd_settime64", "tgkill", "ugetrlimit", "unshare", "wait4",
    "write", "writev",
};

// The allow-list as a BPF program, made before fork so that the child only
// has to load it.
std::vector<sock_filter> Glycin12Filter() {
  // The action given here is the default: a call that matches no rule raises SIGSYS in the caller.
  // The loop below only adds exceptions to it.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
  for (const char* name : kGlycin12Calls) {
    const int call = seccomp_syscall_resolve_name(name);
    // The list mixes names from several architectures. One that libseccomp does not know at all
    // resolves to __NR_SCMP_ERROR and gets no rule.
    if (call != __NR_SCMP_ERROR) seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  }
  // seccomp_export_bpf writes only to a file descriptor, so a memory file takes the program. Its
  // size then gives the number of instructions: at 8 bytes each, 800 bytes would be 100 of them.
  const int memfd = memfd_create("filter", MFD_CLOEXEC);
  EXPECT_EQ(seccomp_export_bpf(filter, memfd), 0);
  seccomp_release(filter);
  struct stat status {};
  fstat(memfd, &status);
  std::vector<sock_filter> program(static_cast<size_t>(status.st_size) / sizeof(sock_filter));
  // The export leaves the file offset at the end, so the program is read from an explicit offset
  // of 0.
  EXPECT_EQ(pread(memfd, program.data(), program.size() * sizeof(sock_filter), 0),
            static_cast<ssize_t>(program.size() * sizeof(sock_filter)));
  close(memfd);
  return program;
}

// What the child puts on itself before it runs the loader. The filter has to be complete before
// the fork, since the child points the kernel at its own copy of this memory. The address space is
// in bytes, and by default has no limit.
struct Sandbox {
  std::vector<sock_filter> filter;
  rlim_t addressSpace = RLIM_INFINITY;
};

// Where glycin 2 puts the connection's socket; its standard input is a pipe.
constexpr int kDbusFd = 3;

// Only ANONYMOUS, as glycin's server offers.
gboolean AllowAnonymousOnly(GDBusAuthObserver*, const gchar* mechanism, gpointer) {
  return std::strcmp(mechanism, "ANONYMOUS") == 0;
}

// Owns the child process and the server side of its connection. The constructor forks and
// authenticates, Finish hangs up and collects the exit status, and the destructor kills a child
// that Finish did not collect. connection() is null when the handshake failed, and again after
// Finish.
class RunningLoader {
 public:
  RunningLoader(int interfaceVersion, const std::optional<Sandbox>& sandbox = std::nullopt) {
    int ends[2];
    // Close-on-exec on both ends keeps ends[0] out of the loader. If the loader inherited it, the
    // connection would stay open from its own side and it would not notice the test hanging up.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    // RunChild does not return, so everything below runs in the parent only.
    if (pid_ == 0) RunChild(ends[1], interfaceVersion, sandbox);
    // The parent has to give up its copy of the child's end. Otherwise a loader that dies early
    // would leave the socket open, and the handshake below would wait for an end of file that
    // cannot come.
    close(ends[1]);
    GError* error = nullptr;
    // The GSocket takes over the descriptor, and the stream made from it holds its own reference,
    // so the socket can be released at once and nothing here closes ends[0] by hand.
    GSocket* socket = g_socket_new_from_fd(ends[0], &error);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);
    GDBusAuthObserver* observer = g_dbus_auth_observer_new();
    g_signal_connect(observer, "allow-mechanism", G_CALLBACK(AllowAnonymousOnly), nullptr);
    gchar* guid = g_dbus_generate_guid();
    // Blocks until the child has authenticated as the client. The flag admits an anonymous peer,
    // while the observer turns down the other mechanisms. The connection keeps the references it
    // needs, so the guid, observer and stream are released whatever the outcome.
    connection_ = g_dbus_connection_new_sync(
        G_IO_STREAM(stream), guid,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS),
        observer, nullptr, &error);
    g_free(guid);
    g_object_unref(observer);
    g_object_unref(stream);
    if (connection_ == nullptr) {
      ADD_FAILURE() << "no connection from the loader: " << error->message;
      g_error_free(error);
    }
  }

  // Closes the connection and returns how the loader ended (waitpid's status).
  int Finish() {
    // Hanging up comes before waiting, because the lost connection is what tells the loader to
    // end. The pointer is cleared so that the destructor does not release it a second time.
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    int status = 0;
    // 1000 polls 10 ms apart give the loader about ten seconds to end.
    for (int waited = 0; waited < 1000; ++waited) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is collected and its number may be used again, so the destructor must not
        // send a signal to it.
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the loader did not end when glycin went away";
    // As a wait status, -1 has its low seven bits all set, which reads as neither a normal exit
    // nor a death by signal, so it fails the callers' checks of either kind. pid_ keeps its value,
    // and the destructor kills the process.
    return -1;
  }

  ~RunningLoader() {
    // Reached with a live pid when a fatal assertion left the test before Finish, or when Finish
    // gave up. The waitpid after the kill keeps a zombie from staying behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  GDBusConnection* connection() const { return connection_; }

 private:
  // Only async-signal-safe calls between fork and exec.
  [[noreturn]] static void RunChild(int end, int interfaceVersion, const std::optional<Sandbox>& sandbox) {
    const int target = interfaceVersion == 2 ? kDbusFd : STDIN_FILENO;
    // dup2 onto itself would keep the close-on-exec flag.
    if (end == target ? fcntl(end, F_SETFD, 0) != 0 : dup2(end, target) < 0) _exit(126);
    // The sandbox goes on after the descriptor is in place, because dup2 is not on the allow-list.
    // It stays in force across execve, which is on the list, so the loader's own start-up runs
    // under it too.
    if (sandbox) {
      const rlimit limit{sandbox->addressSpace, sandbox->addressSpace};
      // The length counts instructions, not bytes. The kernel only reads the program, so casting
      // away const changes nothing.
      sock_fprog filter{static_cast<unsigned short>(sandbox->filter.size()),
                        const_cast<sock_filter*>(sandbox->filter.data())};
      // The order matters: an unprivileged process may load a filter only after it has set
      // no-new-privileges. The limit is set as both soft and hard, so an unprivileged loader
      // cannot raise it again.
      if (setrlimit(RLIMIT_AS, &limit) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        // Status 126 means that the setup failed and 127, below, that the loader could not be
        // started, so the status printed by a failing test tells the two apart.
        _exit(126);
      }
    }
    char program[] = LOADER_PATH;
    char option[] = "--dbus-fd";
    // Builds the text "3" without calling a formatting function. It works for a single digit only,
    // so kDbusFd has to stay below 10.
    char number[] = {static_cast<char>('0' + kDbusFd), '\0'};
    char* argv1[] = {program, nullptr};
    char* argv2[] = {program, option, number, nullptr};
    char* environment[] = {nullptr};  // glycin clears the environment
    execve(program, interfaceVersion == 2 ? argv2 : argv1, environment);
    _exit(127);
  }

  pid_t pid_ = -1;
  GDBusConnection* connection_ = nullptr;
};

// The outcome of one call: either a value, perhaps with descriptors, or an error name and message.
// It owns the references it holds. Use a fresh Reply for each call, since Call overwrites the
// pointers without releasing what they held.
struct Reply {
  GVariant* value = nullptr;
  GUnixFDList* fds = nullptr;
  std::string errorName;
  std::string errorMessage;
  ~Reply() {
    if (value != nullptr) g_variant_unref(value);
    if (fds != nullptr) g_object_unref(fds);
  }
};

// Makes a blocking call and sorts the outcome into the Reply. There is no bus name because the
// peers are connected directly. A reply of another type than replyType counts as an error, so a
// non-null value can be unpacked with the matching format string unchecked.
void Call(GDBusConnection* connection, const char* path, const char* interface, const char* method,
          GVariant* arguments, const char* replyType, GUnixFDList* fds, Reply* reply) {
  GError* error = nullptr;
  reply->value = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, nullptr, path, interface, method, arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, fds, &reply->fds, nullptr, &error);
  if (error != nullptr) {
    // The name has to be fetched before the prefix is stripped: for an error that GLib has no
    // registration for, the name exists only in that prefix. Stripping leaves the loader's own
    // words, which the tests compare exactly.
    gchar* name = g_dbus_error_get_remote_error(error);
    reply->errorName = name != nullptr ? name : "(no D-Bus error)";
    g_free(name);
    g_dbus_error_strip_remote_error(error);
    reply->errorMessage = error->message;
    g_error_free(error);
  }
}

// Interface 2 answers with the path of an image object and its details. Interface 1 answers with
// width, height and details, and has no object.
const char* InitReplyType(int interfaceVersion) { return interfaceVersion == 2 ? "((oa{sv}))" : "((uua{sv}))"; }

// Init with the picture's bytes on a socket that another thread fills and closes.
void Init(const RunningLoader& loader, int interfaceVersion, const std::vector<uint8_t>& picture, Reply* reply) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // Call blocks until the loader replies, and a picture larger than the socket's buffer blocks
  // send until the loader reads. Doing both on one thread could deadlock.
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < picture.size()) {
      // MSG_NOSIGNAL turns a closed reader into an error return. Without it, SIGPIPE would end the
      // whole test program.
      const ssize_t n = send(ends[1], picture.data() + sent, picture.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the loader went away; its reply says why
      sent += static_cast<size_t>(n);
    }
    // Closing is how the loader learns that the picture is complete, as its length is not sent.
    close(ends[1]);
  });
  // The list takes over ends[0]. The 0 among the arguments below is an index into this list, not a
  // descriptor number, and the null stands for an empty dictionary.
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[0], 1);
  Call(loader.connection(), "/org/gnome/glycin", "org.gnome.glycin.Loader", "Init",
       g_variant_new("((hsa{sv}))", 0, "image/x-tarnelia", nullptr), InitReplyType(interfaceVersion), fds, reply);
  // Has to come before the join. This closes the test's copy of the reading end, so if the loader
  // stopped reading or died, the writer's send fails and its thread ends instead of blocking for
  // good.
  g_object_unref(fds);
  writer.join();
}

// Both delays start at 1, so the zeros that a still picture must have can only come from the
// loader's reply.
struct Frame {
  uint32_t width = 0, height = 0, stride = 0, memoryFormat = 0;
  uint64_t delaySeconds = 1;
  uint32_t delayNanoseconds = 1;
  std::vector<uint8_t> bytes;
};

// The memfd taken as glycin takes it; failures are the test's.
std::vector<uint8_t> TakeFrameMemory(int memfd) {
  // Should the query itself fail, seals is -1 with all bits set: the first check passes and the
  // second one fails, so the error is still caught.
  const int seals = fcntl(memfd, F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_SHRINK | F_SEAL_GROW) << "seals " << seals;
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SEAL), 0) << "glycin maps it writable and seals it itself";
  struct stat status {};
  EXPECT_EQ(fstat(memfd, &status), 0);
  const size_t size = static_cast<size_t>(status.st_size);
  std::vector<uint8_t> bytes(size);
  // mmap refuses a length of zero, so an empty file skips the mapping and gives an empty vector.
  if (size > 0) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    EXPECT_NE(mapped, MAP_FAILED) << std::strerror(errno);
    if (mapped != MAP_FAILED) {
      std::memcpy(bytes.data(), mapped, size);
      munmap(mapped, size);
    }
  }
  // The kernel refuses the write seal while a writable shared mapping exists anywhere. The test's
  // own mapping is gone by now, so a refusal points to the loader's.
  EXPECT_EQ(fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0)
      << "a writable mapping left in the loader blocks the seal: " << std::strerror(errno);
  return bytes;
}

// On an error reply the frame keeps its defaults and nothing is reported here. Callers look at the
// Reply, because some of them expect the error.
void GetFrame(const RunningLoader& loader, const char* path, const char* interface, Reply* reply, Frame* frame) {
  Call(loader.connection(), path, interface, "Frame", g_variant_new("(a{sv})", nullptr), "((uuuuh(tu)a{sv}))",
       nullptr, reply);
  if (reply->value == nullptr) return;
  gint32 handle = -1;
  g_variant_get(reply->value, "((uuuuh(tu)@a{sv}))", &frame->width, &frame->height, &frame->stride,
                &frame->memoryFormat, &handle, &frame->delaySeconds, &frame->delayNanoseconds, nullptr);
  ASSERT_NE(reply->fds, nullptr);
  // The list hands out a duplicate, which is closed below. The original goes when the Reply
  // releases the list.
  const int memfd = g_unix_fd_list_get(reply->fds, handle, nullptr);
  ASSERT_GE(memfd, 0);
  frame->bytes = TakeFrameMemory(memfd);
  close(memfd);
}

// The picture as the host view decodes it, in RGB rows of width * 3 bytes.
std::vector<uint8_t> ExpectedRgb(const std::vector<uint8_t>& picture, uint32_t* width, uint32_t* height) {
  zidiz::HostPicture decoded;
  std::string failure;
  EXPECT_EQ(decoded.Decode(zidiz::Bytes(picture.data(), picture.size()), &failure), zidiz::DecodeStatus::ok)
      << failure;
  *width = decoded.width();
  *height = decoded.height();
  // Widened to size_t before multiplying, because width times 3 can exceed 32 bits.
  std::vector<uint8_t> rgb(size_t{decoded.width()} * 3 * decoded.height());
  decoded.CopyToRgb(rgb.data(), size_t{decoded.width()} * 3);
  return rgb;
}

// Gives the value as GVariant text, so a string comes back in quotes, as 'Tarnelia', and a number
// as plain digits. A key that is absent and one that holds another type both give "(missing)".
std::string Lookup(GVariant* dictionary, const char* key, const GVariantType* type) {
  GVariant* value = g_variant_lookup_value(dictionary, key, type);
  if (value == nullptr) return "(missing)";
  gchar* text = g_variant_print(value, FALSE);
  std::string printed = text;
  g_free(text);
  g_variant_unref(value);
  return printed;
}

// The loader's answers for one picture, through either interface, as glycin asks.
void ExpectLoadedAsDecoded(int interfaceVersion, const std::vector<uint8_t>& picture,
                           const std::optional<Sandbox>& sandbox = std::nullopt) {
  uint32_t width = 0;
  uint32_t height = 0;
  // Decoded in the test process, outside any sandbox, so the limits put on the loader do not touch
  // the reference.
  const std::vector<uint8_t> expected = ExpectedRgb(picture, &width, &height);
  RunningLoader loader(interfaceVersion, sandbox);
  ASSERT_NE(loader.connection(), nullptr);
  Reply init;
  Init(loader, interfaceVersion, picture, &init);
  ASSERT_NE(init.value, nullptr) << init.errorName << ": " << init.errorMessage;
  std::string imagePath = "/org/gnome/glycin";
  const char* frameInterface = "org.gnome.glycin.Loader";
  if (interfaceVersion == 2) {
    const gchar* path = nullptr;
    GVariant* details = nullptr;
    // The path is borrowed from init.value, hence the copy into imagePath. The details are a
    // reference of their own and are released below.
    g_variant_get(init.value, "((&o@a{sv}))", &path, &details);
    imagePath = path;
    frameInterface = "org.gnome.glycin.Image";
    EXPECT_EQ(Lookup(details, "width", G_VARIANT_TYPE_UINT32), std::to_string(width));
    EXPECT_EQ(Lookup(details, "height", G_VARIANT_TYPE_UINT32), std::to_string(height));
    EXPECT_EQ(Lookup(details, "info_format_name", G_VARIANT_TYPE_STRING), "'Tarnelia'");
    EXPECT_EQ(Lookup(details, "transformation_ignore_exif", G_VARIANT_TYPE_BOOLEAN), "true");
    g_variant_unref(details);
  } else {
    uint32_t initWidth = 0;
    uint32_t initHeight = 0;
    GVariant* details = nullptr;
    g_variant_get(init.value, "((uu@a{sv}))", &initWidth, &initHeight, &details);
    EXPECT_EQ(initWidth, width);
    EXPECT_EQ(initHeight, height);
    EXPECT_EQ(Lookup(details, "format_name", G_VARIANT_TYPE_STRING), "'Tarnelia'");
    // Either boolean value will do here; only the key and its type are required.
    EXPECT_NE(Lookup(details, "transformations_applied", G_VARIANT_TYPE_BOOLEAN), "(missing)");
    g_variant_unref(details);
  }

  Reply reply;
  Frame frame;
  GetFrame(loader, imagePath.c_str(), frameInterface, &reply, &frame);
  ASSERT_NE(reply.value, nullptr) << reply.errorName << ": " << reply.errorMessage;
  EXPECT_EQ(frame.width, width);
  EXPECT_EQ(frame.height, height);
  // Rows follow each other without padding: a width of 5 gives a stride of 15, not 16.
  EXPECT_EQ(frame.stride, width * 3);
  EXPECT_EQ(frame.memoryFormat, 7u) << "R8g8b8";
  EXPECT_EQ(frame.delaySeconds, 0u);
  EXPECT_EQ(frame.delayNanoseconds, 0u) << "a still picture";
  ASSERT_EQ(frame.bytes.size(), expected.size());
  EXPECT_TRUE(frame.bytes == expected) << "the frame's pixels differ from the decoder's";

  if (interfaceVersion == 2) {
    Reply done;
    Call(loader.connection(), imagePath.c_str(), "org.gnome.glycin.Image", "Done", nullptr, "()", nullptr, &done);
    EXPECT_NE(done.value, nullptr) << done.errorMessage;
    Reply after;
    // Frame is asked for once more on the same path. After Done it has to fail, which shows that
    // the object is no longer served.
    Frame none;
    GetFrame(loader, imagePath.c_str(), frameInterface, &after, &none);
    EXPECT_EQ(after.value, nullptr) << "the image object outlived Done";
  }
  const int status = loader.Finish();
  if (sandbox) {
    // Its exit_group is trapped too: the handler ends it as glycin would.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// Odd widths (rows of the decoder padded, the frame's not) and a picture
// taller than one band of the frame's rows, read through several socket reads.
std::vector<uint8_t> GeneratedPicture(uint32_t width, uint32_t height) {
  PictureDraft draft{.width = width, .height = height, .palette = zidiz::trnwrite::MakePalette(3)};
  std::vector<uint8_t> base(zidiz::trnwrite::PlaneSize(width, height));
  // A pattern that changes from pixel to pixel and wraps at 256, so that shifted or swapped rows
  // show up: k = 40 gives 280 + 3 = 283, stored as 27.
  for (size_t k = 0; k < base.size(); ++k) base[k] = static_cast<uint8_t>(k * 7 + k / 13);
  // Every fifth byte is 200 and the four after it are 9, the same value as the layer's key below.
  // The short runs also exercise the run-length encoding.
  std::vector<uint8_t> top(base.size(), 9);
  for (size_t k = 0; k < top.size(); k += 5) top[k] = 200;
  draft.layers.push_back({.pixels = base});
  draft.layers.push_back(
      {.key = 9, .tone = 8, .pixels = top, .pixelEncoding = zidiz::trnwrite::PixelEncoding::runLength});
  return zidiz::trnwrite::WritePicture(draft);
}

// The parameter is the interface version, 1 or 2, and each test below runs once for each.
class LoaderInterface : public testing::TestWithParam<int> {};

TEST_P(LoaderInterface, GivesTheSamplesAsTheDecoderFlattensThem) {
  for (const char* name : {"sunset.trn", "rings.trn", "grey-ramp.trn"}) {
    SCOPED_TRACE(name);
    ExpectLoadedAsDecoded(GetParam(), ReadFile(fs::path(SAMPLES_DIR) / name));
  }
}

TEST_P(LoaderInterface, GivesGeneratedPicturesWithTheirStride) {
  // The last size makes rows of 3003 bytes and a frame of 2,102,100 bytes.
  for (const auto& [width, height] : {std::pair{1u, 1u}, {5u, 3u}, {1001u, 700u}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    ExpectLoadedAsDecoded(GetParam(), GeneratedPicture(width, height));
  }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LoaderInterface, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& param) { return "v" + std::to_string(param.param); });

// The decoder's own line for a picture it refuses.
std::string DecoderLine(const std::vector<uint8_t>& picture) {
  zidiz::HostPicture decoded;
  std::string failure;
  // Meant only for pictures that the decoder refuses. One that decodes fails the test here, since
  // it has no line to compare with.
  EXPECT_NE(decoded.Decode(zidiz::Bytes(picture.data(), picture.size()), &failure), zidiz::DecodeStatus::ok);
  return failure;
}

// The layer count goes to the writer, but no layer is supplied. A count of 1 therefore gives a
// picture that lacks its layer, and 0 one that is complete without any.
std::vector<uint8_t> HeaderOnly(uint32_t width, uint32_t height, uint32_t layers) {
  return zidiz::trnwrite::WritePicture(PictureDraft{.width = width, .height = height, .layerCount = layers});
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

struct Refusal {
  const char* what;
  std::vector<uint8_t> picture;
  std::string message;  // empty: the decoder's line
};

TEST(GlycinLoader, RefusesWhatItCannotShowWithTheReason) {
  const std::vector<uint8_t> sunset = ReadFile(fs::path(SAMPLES_DIR) / "sunset.trn");
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  png.resize(300);
  // The pairs with and without a missing layer fix which complaint wins: with a layer missing, the
  // decoder's line is expected even though the size could not be shown either. 0x60000000 is
  // 1,610,612,736 columns, and three bytes for each make 4,831,838,208, more than the frame's
  // 32-bit stride can hold.
  const Refusal refusals[] = {
      {"no bytes", {}, "not a Tarnelia picture"},
      {"a PNG", png, "not a Tarnelia picture"},
      {"half a header", Cut(sunset, 80), ""},
      {"cut in the base layer", Cut(sunset, sunset.size() / 2), ""},
      {"cut one byte short", Cut(sunset, sunset.size() - 1), ""},
      {"no columns", HeaderOnly(0, 5, 0), "a picture of 0 x 5 pixels has nothing to show"},
      {"no rows", HeaderOnly(7, 0, 0), "a picture of 7 x 0 pixels has nothing to show"},
      {"no columns, layer missing", HeaderOnly(0, 5, 1), ""},
      {"rows too long for glycin", HeaderOnly(0x60000000, 1, 0),
       "a picture of 1610612736 x 1 pixels is too large to show"},
      {"too long, layer missing", HeaderOnly(0x60000000, 1, 1), ""},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const std::string expected = refusal.message.empty() ? DecoderLine(refusal.picture) : refusal.message;
    RunningLoader loader(1);
    Reply init;
    Init(loader, 1, refusal.picture, &init);
    EXPECT_EQ(init.value, nullptr);
    EXPECT_EQ(init.errorName, kLoadingError);
    EXPECT_EQ(init.errorMessage, expected);
    // Nothing to give a frame of.
    Reply reply;
    Frame frame;
    // The refused Init must leave the loader running and able to answer: Frame gets a proper
    // error, and the process still exits with 0 once the connection closes.
    GetFrame(loader, "/org/gnome/glycin", "org.gnome.glycin.Loader", &reply, &frame);
    EXPECT_EQ(reply.errorName, kLoadingError);
    const int status = loader.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// Every regression fixture of the decoder: an answer, never a crash; a
// refusal carries the decoder's line whenever the header leaves it to the decoder.
TEST(GlycinLoader, AnswersEveryRegressionFixture) {
  // Counted so that an empty directory, or one without .trn files, cannot pass as a success.
  size_t fixtures = 0;
  for (const auto& entry : fs::directory_iterator(REGRESSIONS_DIR)) {
    if (entry.path().extension() != ".trn") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++fixtures;
    const std::vector<uint8_t> picture = ReadFile(entry.path());
    zidiz::HostPicture decoded;
    std::string decoderLine;
    const bool decodes = decoded.Decode(zidiz::Bytes(picture.data(), picture.size()), &decoderLine) ==
                         zidiz::DecodeStatus::ok;
    RunningLoader loader(1);
    Reply init;
    Init(loader, 1, picture, &init);
    // A refusal is accepted even when the decoder takes the picture, since the loader also turns
    // down sizes that it cannot show. The opposite, accepting what the decoder refuses, is a
    // failure.
    if (init.value == nullptr) {
      EXPECT_EQ(init.errorName, kLoadingError);
      // Only lines with this beginning have to match. For other refusals the loader may answer in
      // its own words.
      if (!decodes && decoderLine.starts_with("broken data")) {
        EXPECT_EQ(init.errorMessage, decoderLine);
      }
    } else {
      EXPECT_TRUE(decodes) << "accepted a picture the decoder refuses: " << decoderLine;
    }
    const int status = loader.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_GT(fixtures, 5u);
}

TEST(GlycinLoader, AnswersUnderGlycin12Sandbox) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime cannot start under the sandbox";
  // The limit is 1 GiB of address space, which also has to hold the loader's code, libraries and
  // thread stacks.
  const Sandbox sandbox{Glycin12Filter(), rlim_t{1} << 30};
  for (int interfaceVersion : {1, 2}) {
    SCOPED_TRACE(interfaceVersion);
    ExpectLoadedAsDecoded(interfaceVersion, ReadFile(fs::path(SAMPLES_DIR) / "sunset.trn"), sandbox);
  }
}

// A picture whose blocks do not fit the address space glycin allows: an
// error reply, not a dead loader.
TEST(GlycinLoader, RefusesAPictureLargerThanTheMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime cannot start under the sandbox";
  // 256 MiB, a quarter of what the pixels below need once they are unpacked.
  const Sandbox sandbox{Glycin12Filter(), rlim_t{256} << 20};
  RunningLoader loader(1, sandbox);
  Reply init;
  // 1 GiB of pixels from a few kilobytes of runs.
  PictureDraft draft{.width = 32768, .height = 32768};
  std::vector<uint8_t> runs;
  // An entry covers at most 255 pixels, so the last one takes the rest: of 1,073,741,824 pixels,
  // 64 are left for it.
  for (uint64_t left = zidiz::trnwrite::PlaneSize(32768, 32768); left > 0; left -= std::min<uint64_t>(left, 255)) {
    runs.insert(runs.end(), {4, 4, static_cast<uint8_t>(std::min<uint64_t>(left, 255))});
  }
  // The runs are handed over already encoded, so the draft does not have to hold the unpacked
  // pixels.
  draft.layers.push_back({.pixelEncoding = zidiz::trnwrite::PixelEncoding::runLength, .encodedPixels = runs});
  Init(loader, 1, zidiz::trnwrite::WritePicture(draft), &init);
  EXPECT_EQ(init.errorName, kLoadingError);
  // Only the beginning is fixed; whatever follows it is left to the loader.
  EXPECT_TRUE(init.errorMessage.starts_with("out of memory")) << init.errorMessage;
  const int status = loader.Finish();
  // The error reply above shows that the loader outlived the failed allocation. This SIGKILL is
  // the usual end under the sandbox, after the connection has closed.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

}  // namespace
