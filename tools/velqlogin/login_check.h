// velqlogin check: the login file read as velqreg reads it, the database
// tried as velqreg tries it, and the tables, privileges, settings file and
// terminal row a run needs, reported in plain words.
#pragma once

#include <string>

// Why the file at path is not a login file (its lines are not two-line
// entries "section;key;" / "number;key;HEX" carrying at least one of the
// keys LOGIN, PASS, DB_SYSTEM, NET8), or an empty text when it is one.
// Unreadable files give the reason too.
std::string LoginFileShapeProblem(const std::string& path);

// Why a NET8 value holds a port ("host:port"), or an empty text. The client
// library takes the whole value as a host name; an IPv6 address (two or
// more colons) is a host.
std::string Net8PortProblem(const std::string& net8);

// Runs the check of the login file at path (velqreg's own path when empty)
// from the current directory; terminal names a terminal whose row must
// exist (empty: no row is looked for). Prints the report on standard
// output. Returns 0 when all is well, 1 when a problem was found.
int CheckSetup(const std::string& path, const std::string& terminal);
