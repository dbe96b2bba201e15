/*
 * Gives forked tool processes a resolver that only reads a private hosts file. The parent writes
 * the two files once before fork and records them in a shared pointer. A child then reads that
 * pointer and binds the files over the system ones inside a mount namespace of its own.
 */
#include "tests/kit/hosts_only.h"

#include <sched.h>
#include <sys/mount.h>

#include <string>

#include "tests/kit/temp_dir.h"

namespace {

struct ResolverFiles {
  TempDir dir;
  std::string hosts = dir.File("hosts");
  std::string nsswitch = dir.File("nsswitch.conf");
  bool written = WriteFileBytes(hosts, kTestHosts) && WriteFileBytes(nsswitch, "hosts: files\n");
};

// Made by the first PrepareHostsOnlyResolver; read by the children.
const ResolverFiles* prepared = nullptr;

}  // namespace

bool PrepareHostsOnlyResolver() {
  // The function-local static is built on the first call only, so later calls reuse the same
  // folder and write result.
  static const ResolverFiles files;
  prepared = &files;
  return files.written;
}

bool EnterHostsOnlyResolver() {
  if (prepared == nullptr || !prepared->written) return false;
  // Making / private and recursive before the binds keeps them inside the new namespace.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(prepared->hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(prepared->nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
}
