// The mapped record scan and its SIGBUS guard (see mapped_scan.h).
//
// Windows start on the page that holds the first record not yet visited and
// reach kMapWindowBytes further (or to the end of the file); the records
// lying whole inside are visited in place. A record that runs over a
// window's end is visited whole from the next window, which maps its first
// page again. The pages are brought in by the visitor's own reads: asking
// the kernel to populate a window first was measured slower.
//
// The size is taken once at the start. A file found shorter at the end than
// at the start was cut under the scan: what lay behind the new end read as
// zeros, or faulted, so the scan is a read error either way.
#include "platform/posix/mapped_scan.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/dos_error.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

// The window the visitor is reading, for the SIGBUS handler. One scan at a
// time: the program has one thread.
struct GuardedWindow {
  sigjmp_buf jump;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  volatile sig_atomic_t armed = 0;
};

GuardedWindow guardedWindow;
struct sigaction busActionBefore;

extern "C" void OnBusError(int signal, siginfo_t* info, void* /*context*/) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (guardedWindow.armed != 0 && address >= guardedWindow.begin && address < guardedWindow.end) {
    guardedWindow.armed = 0;
    siglongjmp(guardedWindow.jump, 1);
  }
  // Not a fault of the window: the disposition from before the scan takes
  // it. A fault comes back when the faulting instruction runs again; a
  // signal that was sent is raised again now.
  (void)sigaction(SIGBUS, &busActionBefore, nullptr);
  if (info->si_code <= 0) (void)raise(signal);
}

// Installs the handler for the life of the object and puts back what was
// there before.
class BusErrorHandler {
 public:
  BusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGBUS, &action, &busActionBefore) == 0;
  }
  ~BusErrorHandler() {
    if (installed_) (void)sigaction(SIGBUS, &busActionBefore, nullptr);
  }
  BusErrorHandler(const BusErrorHandler&) = delete;
  BusErrorHandler& operator=(const BusErrorHandler&) = delete;
  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

// Runs the visitor over records inside the mapped window; false when a read
// fault inside the window ended it. Nothing here or in the visitor has a
// destructor for the jump to skip.
bool VisitGuarded(const std::uint8_t* window, std::size_t windowBytes, const std::uint8_t* records,
                  std::size_t count, RecordFile::RecordVisitor visit, void* context) {
  guardedWindow.begin = reinterpret_cast<std::uintptr_t>(window);
  guardedWindow.end = guardedWindow.begin + windowBytes;
  if (sigsetjmp(guardedWindow.jump, 1) != 0) return false;
  guardedWindow.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  visit(records, count, context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardedWindow.armed = 0;
  return true;
}

MappedScanResult Failed(int error) { return {MappedScanEnd::kFailed, 0, error}; }

}  // namespace

bool MappableFileSystemType(std::uint64_t type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, and most user-space file systems)
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
    case 0x564C:      // NCP
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x13661366:  // OrangeFS
    case 0x786F4256:  // VirtualBox shared folders
    case 0x47504653:  // GPFS
      return false;
    default: return true;
  }
}

MappedScanResult ScanMapped(int fd, std::size_t recordSize, RecordFile::RecordVisitor visit,
                            void* context) {
  const MappedScanResult useRead{};
#if !defined(__linux__)
  // Only Linux tells a network file system apart here (statfs f_type).
  (void)fd;
  (void)recordSize;
  (void)visit;
  (void)context;
  return useRead;
#else
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (recordSize == 0 || pageSize <= 0 ||
      recordSize + static_cast<std::size_t>(pageSize) > kMapWindowBytes) {
    return useRead;
  }
  const auto page = static_cast<std::uint64_t>(pageSize);
  struct statfs fileSystem {};
  if (::fstatfs(fd, &fileSystem) != 0 ||
      !MappableFileSystemType(static_cast<std::uint64_t>(fileSystem.f_type))) {
    return useRead;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return useRead;
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return useRead;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto position = static_cast<std::uint64_t>(start);

  const BusErrorHandler handler;
  if (!handler.installed()) return useRead;
  while (position < size && size - position >= recordSize) {
    const std::uint64_t base = position - position % page;
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMapWindowBytes, size - base));
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
    if (map == MAP_FAILED) {
      // No mapping here (or no room for one now): read() goes on from the
      // first record not yet visited.
      if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        return Failed(LastCallDosError(Operation::kRead));
      }
      return useRead;
    }
    const auto* window = static_cast<const std::uint8_t*>(map);
    const std::size_t count = static_cast<std::size_t>(base + length - position) / recordSize;
    const bool read =
        VisitGuarded(window, length, window + (position - base), count, visit, context);
    ::munmap(map, length);
    if (!read) return Failed(dos::kDiskRead);
    position += static_cast<std::uint64_t>(count) * recordSize;
  }

  if (::fstat(fd, &st) != 0) return Failed(LastCallDosError(Operation::kRead));
  if (static_cast<std::uint64_t>(st.st_size) < size) return Failed(dos::kDiskRead);
  // As after reading: the position is at the end, behind a cut last record.
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return Failed(LastCallDosError(Operation::kRead));
  }
  return {MappedScanEnd::kFinished, static_cast<std::size_t>(size - position), 0};
#endif
}

}  // namespace kestravo::platform::posix
