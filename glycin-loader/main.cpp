// zidiz-glycin-loader: glycin starts it, in its sandbox, for each Tarnelia
// picture an application opens, with one end of a socket on which glycin is
// the server of a peer-to-peer D-Bus connection. The loader serves
// org.gnome.glycin.Loader at /org/gnome/glycin: Init reads the picture from a
// file descriptor and decodes it, Frame hands the flattened picture over as
// RGB in a memfd. glycin 1 (loader interface 1+) gives the socket as standard
// input and no arguments; glycin 2 (2+) gives it as `--dbus-fd N`, and there
// Init answers with an object serving org.gnome.glycin.Image.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/host_view.h"
#include "glycin-loader/glycin_picture.h"
#include "glycin-loader/trapped_calls.h"

namespace {

using zidiz::HostPicture;

constexpr char kLoadingError[] = "org.gnome.glycin.Error.LoadingError";
constexpr char kLoaderPath[] = "/org/gnome/glycin";
constexpr char kFormatName[] = "Tarnelia";

constexpr char kInterface1[] = R"(<node>
  <interface name='org.gnome.glycin.Loader'>
    <method name='Init'><arg type='(hsa{sv})' direction='in'/><arg type='(uua{sv})' direction='out'/></method>
    <method name='Frame'><arg type='a{sv}' direction='in'/><arg type='(uuuuh(tu)a{sv})' direction='out'/></method>
  </interface>
</node>)";

constexpr char kInterface2[] = R"(<node>
  <interface name='org.gnome.glycin.Loader'>
    <method name='Init'><arg type='(hsa{sv})' direction='in'/><arg type='(oa{sv})' direction='out'/></method>
  </interface>
  <interface name='org.gnome.glycin.Image'>
    <method name='Frame'><arg type='a{sv}' direction='in'/><arg type='(uuuuh(tu)a{sv})' direction='out'/></method>
    <method name='Done'/>
  </interface>
</node>)";

struct Loader {
  int interfaceVersion = 1;
  GDBusNodeInfo* interfaces = nullptr;
  GDBusConnection* connection = nullptr;
  GMainLoop* loop = nullptr;
  std::optional<HostPicture> picture;  // from the last Init that succeeded
  guint imageObject = 0;               // interface 2: the object serving the picture
  unsigned imagesServed = 0;
};

// The interface glycin asks for and the connection's socket, from the
// command line; false when it is neither glycin's.
bool ReadCommandLine(int argc, char** argv, int* interfaceVersion, int* socketFd) {
  if (argc == 1) {
    *interfaceVersion = 1;
    *socketFd = STDIN_FILENO;
    return true;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--dbus-fd") return false;
  const std::string_view number = argv[2];
  int fd = 0;
  const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (problem != std::errc() || end != number.data() + number.size() || fd < 0) return false;
  *interfaceVersion = 2;
  *socketFd = fd;
  return true;
}

void RefuseLoading(GDBusMethodInvocation* invocation, const std::string& reason) {
  g_dbus_method_invocation_return_dbus_error(invocation, kLoadingError, reason.c_str());
}

// The file descriptor that a call's argument `index` names; -1 when there is none.
int ReceivedFd(GDBusMethodInvocation* invocation, gint32 index) {
  GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  if (fds == nullptr || index < 0 || index >= g_unix_fd_list_get_length(fds)) return -1;
  return g_unix_fd_list_get(fds, index, nullptr);
}

void AnswerFrame(Loader* loader, GDBusMethodInvocation* invocation) {
  if (!loader->picture) {
    RefuseLoading(invocation, "no picture has been loaded");
    return;
  }
  std::string failure;
  const int memfd = zidiz::glycin::WriteFrame(*loader->picture, &failure);
  if (memfd < 0) {
    RefuseLoading(invocation, failure);
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&memfd, 1);  // takes the memfd
  const HostPicture& picture = *loader->picture;
  // A delay of (0, 0) marks a still picture.
  GVariant* frame = g_variant_new("((uuuuh(tu)a{sv}))", picture.width(), picture.height(),
                                  zidiz::glycin::FrameStride(picture), zidiz::glycin::kMemoryFormatR8g8b8, 0,
                                  guint64{0}, 0u, nullptr);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, frame, fds);
  g_object_unref(fds);
}

void DropImageObject(Loader* loader) {
  if (loader->imageObject == 0) return;
  g_dbus_connection_unregister_object(loader->connection, loader->imageObject);
  loader->imageObject = 0;
}

void CallOnImage(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* loader = static_cast<Loader*>(data);
  if (std::string_view(method) == "Frame") {
    AnswerFrame(loader, invocation);
    return;
  }
  // Done: glycin has what it wants of the picture.
  loader->picture.reset();
  g_dbus_method_invocation_return_value(invocation, nullptr);
  DropImageObject(loader);
}

const GDBusInterfaceVTable kImageCalls = {CallOnImage, nullptr, nullptr, {}};

// Interface 2's answer: the object that now serves the picture, and its details.
bool AnswerInit2(Loader* loader, GDBusMethodInvocation* invocation, GVariantBuilder* details) {
  DropImageObject(loader);
  const std::string path = std::string(kLoaderPath) + "/image/" + std::to_string(loader->imagesServed++);
  GError* error = nullptr;
  GDBusInterfaceInfo* image = g_dbus_node_info_lookup_interface(loader->interfaces, "org.gnome.glycin.Image");
  loader->imageObject =
      g_dbus_connection_register_object(loader->connection, path.c_str(), image, &kImageCalls, loader, nullptr, &error);
  if (loader->imageObject == 0) {
    g_variant_builder_clear(details);
    RefuseLoading(invocation, std::string("cannot serve the picture: ") + error->message);
    g_error_free(error);
    return false;
  }
  g_variant_builder_add(details, "{sv}", "width", g_variant_new_uint32(loader->picture->width()));
  g_variant_builder_add(details, "{sv}", "height", g_variant_new_uint32(loader->picture->height()));
  g_variant_builder_add(details, "{sv}", "info_format_name", g_variant_new_string(kFormatName));
  // There is no Exif orientation to apply.
  g_variant_builder_add(details, "{sv}", "transformation_ignore_exif", g_variant_new_boolean(TRUE));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("((oa{sv}))", path.c_str(), details));
  return true;
}

void AnswerInit(Loader* loader, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 fdIndex = -1;
  g_variant_get(parameters, "((hsa{sv}))", &fdIndex, nullptr, nullptr);
  const int fd = ReceivedFd(invocation, fdIndex);
  if (fd < 0) {
    RefuseLoading(invocation, "no file descriptor to read the picture from");
    return;
  }
  loader->picture.reset();
  zidiz::glycin::ReadBuffer data;
  std::string failure;
  const bool read = data.ReadToEnd(fd, &failure);
  close(fd);
  HostPicture picture;
  if (!read || !zidiz::glycin::DecodeForGlycin(data.bytes(), &picture, &failure)) {
    RefuseLoading(invocation, failure);
    return;
  }
  data.Release();  // decoded: the frame is made from the picture alone
  loader->picture = std::move(picture);
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  if (loader->interfaceVersion == 2) {
    if (!AnswerInit2(loader, invocation, &details)) loader->picture.reset();
    return;
  }
  g_variant_builder_add(&details, "{sv}", "format_name", g_variant_new_string(kFormatName));
  // glycin fails without it; there is no orientation left for it to apply.
  g_variant_builder_add(&details, "{sv}", "transformations_applied", g_variant_new_boolean(TRUE));
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("((uua{sv}))", loader->picture->width(), loader->picture->height(), &details));
}

void CallOnLoader(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* loader = static_cast<Loader*>(data);
  if (std::string_view(method) == "Init") {
    AnswerInit(loader, parameters, invocation);
  } else {
    AnswerFrame(loader, invocation);
  }
}

const GDBusInterfaceVTable kLoaderCalls = {CallOnLoader, nullptr, nullptr, {}};

// A socket object for the connection's socket `fd`. g_socket_new_from_fd
// asks the socket for its type with getsockopt, which glycin 1.2's sandbox
// traps, so a new stream socket object is made instead and `fd` moved onto
// its number; dup2 and dup3 are trapped too, F_DUPFD is not.
GSocket* SocketObjectFor(int fd, GError** error) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error);
  if (socket == nullptr) return nullptr;
  const int number = g_socket_get_fd(socket);
  close(number);
  if (fcntl(fd, F_DUPFD_CLOEXEC, number) != number) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot move file descriptor %d under the socket object", fd);
    g_object_unref(socket);
    return nullptr;
  }
  close(fd);
  fcntl(number, F_SETFL, fcntl(number, F_GETFL) | O_NONBLOCK);
  return socket;
}

void Quit(GDBusConnection*, gboolean, GError*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

int Fail(const char* what, GError* error) {
  std::fprintf(stderr, "zidiz-glycin-loader: %s: %s\n", what, error->message);
  g_error_free(error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zidiz::glycin::AnswerTrappedCalls();
  Loader loader;
  int socketFd = -1;
  if (!ReadCommandLine(argc, argv, &loader.interfaceVersion, &socketFd)) {
    std::fprintf(stderr, "usage: zidiz-glycin-loader [--dbus-fd N]  (glycin starts it)\n");
    return 2;
  }
  GError* error = nullptr;
  GSocket* socket = SocketObjectFor(socketFd, &error);
  if (socket == nullptr) return Fail("the connection's socket", error);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  // Messages wait until the loader's object is there to answer them.
  loader.connection = g_dbus_connection_new_sync(
      G_IO_STREAM(stream), nullptr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING),
      nullptr, nullptr, &error);
  g_object_unref(stream);
  if (loader.connection == nullptr) return Fail("connection to glycin", error);
  loader.interfaces = g_dbus_node_info_new_for_xml(loader.interfaceVersion == 2 ? kInterface2 : kInterface1, nullptr);
  if (g_dbus_connection_register_object(loader.connection, kLoaderPath,
                                        g_dbus_node_info_lookup_interface(loader.interfaces, "org.gnome.glycin.Loader"),
                                        &kLoaderCalls, &loader, nullptr, &error) == 0) {
    return Fail("serving the loader", error);
  }
  loader.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(loader.connection, "closed", G_CALLBACK(Quit), loader.loop);
  g_dbus_connection_start_message_processing(loader.connection);
  g_main_loop_run(loader.loop);
  DropImageObject(&loader);
  g_main_loop_unref(loader.loop);
  g_object_unref(loader.connection);
  g_dbus_node_info_unref(loader.interfaces);
  return 0;
}
