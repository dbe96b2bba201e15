// The name resolver of every tool process a test starts: a private hosts
// file (kTestHosts) and an nsswitch.conf with "hosts: files", bound over
// /etc/hosts and /etc/nsswitch.conf in a mount namespace of the process's
// own. A name that is not in kTestHosts is then "not found" without any
// query leaving the machine. Linux only, and it needs root (the tests run
// as root).
#pragma once

// The private hosts file.
// velq-db.test is a name for the loopback server that is not this
// machine's own name (what velqlogin check takes for another host).
inline constexpr const char* kTestHosts = "127.0.0.1 localhost\n127.0.0.1 velq-db.test\n";

// Writes the two files, once per test process, into a temporary folder that
// is removed when the process ends. Call before fork. Returns false when
// they cannot be written.
bool PrepareHostsOnlyResolver();

// For a forked child before it runs the tool: a mount namespace of its own
// (private, so nothing leaks back), with the two files bound over the real
// ones. Makes system calls only, so it may run after fork in a process with
// threads. Returns false, with errno set, when a step fails.
bool EnterHostsOnlyResolver();
