// Linked into the program only where it is linked fully static against the
// GNU C library (see CMakeLists.txt), as an object of its own so that it
// takes the place of the library's definition; .ci/run checks that a run
// does not read /proc/self/exe at start-up.
//
// The static C library's start-up finds the program's own directory, for
// "$ORIGIN" in the search paths of libraries it might load later, by reading
// /proc/self/exe. A process's first look into /proc/self is dear next to
// what a run on a small board costs beyond its work (bench/README.md), and
// the program never loads a library: it has no name service, no
// character-set modules and no locales. This answer, "not known", is the one the library gives
// itself when /proc cannot be read, and every user of it is written for it.
// The report of a run-time error names the program through
// Process::ExecutablePath, which reads /proc/self/exe itself.
#include <cstdint>  // and with it the C library's <features.h>

#if defined(__GLIBC__)

// The name and signature are the C library's (elf/dl-origin.c).
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* _dl_get_origin() {
  // The library's own "not known", (char *) -1, which its callers test for.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<const char*>(static_cast<std::intptr_t>(-1));
}

#endif
