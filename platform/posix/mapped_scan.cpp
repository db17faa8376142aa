// The mapped record scan of the host file layer and its SIGBUS guard (see mapped_scan.h).
//
// Windows. Window n covers the file from n x the window size to the next
// multiple and is mapped from its start, reaching past its end as far as
// the last record that starts inside it runs; the records that start inside
// it are visited in place. So each record is visited from exactly one
// window, and a window's file offset lines up with the page cache's large
// folios. All windows go into one reserved stretch of address space that is
// itself aligned to the window size (the virtual address must line up with
// the folio as the file offset does); each new window replaces the last one
// there. The pages are brought in by the visitor's own reads: asking the
// kernel to populate a window first was measured slower.
//
// Mapping or reading. How fast a window reads depends on how the page cache
// holds that part of the file. A file read back in after it was dropped
// (after a reboot, say) comes in by readahead in large folios: a lined-up
// window maps them with a fault or two and reads them faster than
// read(). A file that was appended a record at a time and is still cached
// lies in small pages: each fault maps 16 of them, every record's read
// misses the TLB, and read() wins. The scan tells these apart by what it
// can see cheaply: the minor faults (getrusage) a window took against the
// pages it covered (HeldInSmallPieces). Readahead starts small, so the first
// windows of a file read back are small pieces too; a window of small pieces
// therefore only makes the scan look further: it maps 2 MiB from the middle
// of what is still to come and, when all of that is in the page cache,
// touches one byte a page and counts the faults. Small pieces there too:
// the rest of the file is read. Large folios, or pages not yet in the cache
// (they will come in as the scan's own readahead brings them, and from disk
// every way of reading costs the same): mapping goes on.
//
// A file of less than two windows, and a rest of less than two, is read:
// over so few bytes read() is never far behind a mapping, whichever way the
// page cache holds them, and a file smaller than one window is read into a
// smaller buffer than a large file's.
//
// The size is taken once at the start. When windows were mapped, a file
// found shorter at the end than at the start was cut under the scan: what
// lay behind the new end read as zeros, or faulted, so the scan is a read
// error either way.
#include "platform/posix/mapped_scan.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_error.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

using ScanEnd = RecordFile::ScanEnd;

// The file became shorter than it was at the start of the scan: records
// that were counted on may be gone.
Failure CutWhileRead() {
  return Failure(dos::kDiskRead,
                 HostCause{nullptr, 0, "the file was cut short while it was read", false, false});
}

// A page of the mapped file could not be had (the file cut under the
// mapping, or the disk failing under it).
Failure FaultUnderTheMapping() {
  return Failure(dos::kDiskRead,
                 HostCause{"mmap", 0,
                           "a page of the file could not be read (the file cut short under the "
                           "run, or a disk error)",
                           false, false});
}

// The mapping the guarded code is reading, for the SIGBUS handler. One scan
// at a time: the program has one thread.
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

// Runs body(argument) reading the mapping [begin, begin + bytes); false when
// a read fault inside it ended the body. Nothing here or in the body has a
// destructor for the jump to skip.
bool RunGuarded(const std::uint8_t* begin, std::size_t bytes, void (*body)(void*),
                void* argument) {
  guardedWindow.begin = reinterpret_cast<std::uintptr_t>(begin);
  guardedWindow.end = guardedWindow.begin + bytes;
  if (sigsetjmp(guardedWindow.jump, 1) != 0) return false;
  guardedWindow.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body(argument);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardedWindow.armed = 0;
  return true;
}

// Records handed to the visitor, kVisitBytes at most at a time, until it
// asks to stop.
struct Visit {
  const std::uint8_t* records;
  std::size_t count;
  std::size_t recordSize;
  RecordFile::RecordVisitor visit;
  void* context;
  std::size_t visited;  // out: the records handed over
  bool stopped;         // out: the visitor asked to stop
};

void VisitInPieces(void* argument) {
  auto& v = *static_cast<Visit*>(argument);
  const std::size_t piece = std::max<std::size_t>(1, kVisitBytes / v.recordSize);
  v.visited = 0;
  v.stopped = false;
  while (v.visited < v.count) {
    const std::size_t n = std::min(piece, v.count - v.visited);
    const bool goOn = v.visit(v.records + v.visited * v.recordSize, n, v.context);
    v.visited += n;
    if (!goOn) {
      v.stopped = true;
      return;
    }
  }
}

// One byte of every page read, so that each is mapped.
struct Touch {
  const std::uint8_t* begin;
  std::size_t bytes;
  std::size_t page;
};

void TouchPages(void* argument) {
  const auto& t = *static_cast<const Touch*>(argument);
  for (std::size_t at = 0; at < t.bytes; at += t.page) {
    (void)*static_cast<const volatile std::uint8_t*>(t.begin + at);
  }
}

long MinorFaults() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// Reads the file from its current position to its end into a buffer of
// whole records, about bufferBytes (at least one record), and hands them to
// the visitor a buffer at a time.
Result<ScanEnd> ScanByReading(int fd, std::size_t recordSize, RecordFile::RecordVisitor visit,
                              void* context, std::size_t bufferBytes) {
  const std::size_t records = std::max<std::size_t>(1, bufferBytes / recordSize);
  const std::size_t capacity = records * recordSize;
  // Left uninitialised: read() fills what is used.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
  for (;;) {
    std::size_t filled = 0;
    while (filled < capacity) {
      const ssize_t n = RetryOnInterrupt(
          [&] { return ::read(fd, buffer.get() + filled, capacity - filled); });
      if (n < 0) return LastCallFailure("read", Operation::kRead);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    const std::size_t whole = filled / recordSize;
    if (whole > 0 && !visit(buffer.get(), whole, context)) return ScanEnd{0, true};
    // A buffer is filled except at the end of the file.
    if (filled < capacity) return ScanEnd{filled % recordSize, false};
  }
}

#if defined(__linux__)

// Where the windows are mapped: a reserved stretch of address space, made
// at the first window and lined up with the window size.
class WindowSlot {
 public:
  explicit WindowSlot(std::size_t windowBytes) : windowBytes_(windowBytes) {}
  ~WindowSlot() { Release(); }
  WindowSlot(const WindowSlot&) = delete;
  WindowSlot& operator=(const WindowSlot&) = delete;

  // Unmaps what is mapped and gives the address space back.
  void Release() {
    if (mapped_ != nullptr) (void)::munmap(mapped_, mappedBytes_);
    mapped_ = nullptr;
    slot_ = nullptr;
  }
  // Maps `bytes` of fd from `offset`, in place of what was mapped before.
  // Null when the host refuses.
  const std::uint8_t* Map(int fd, std::uint64_t offset, std::size_t bytes) {
    if (slot_ == nullptr && !Reserve()) return nullptr;
    void* map = ::mmap(slot_, bytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                       static_cast<off_t>(offset));
    return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
  }

 private:
  bool Reserve() {
    const std::size_t bytes = 3 * windowBytes_;
    void* reserved =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    mapped_ = reserved;
    mappedBytes_ = bytes;
    const auto at = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (at + windowBytes_ - 1) / windowBytes_ * windowBytes_;
    slot_ = static_cast<std::uint8_t*>(reserved) + (aligned - at);
    return true;
  }

  std::size_t windowBytes_;
  void* mapped_ = nullptr;  // the reserved stretch
  std::size_t mappedBytes_ = 0;
  std::uint8_t* slot_ = nullptr;  // the windows' place in the reserved stretch
};

// The sample of the rest of the file that a window of small pieces calls for.
inline constexpr std::size_t kSampleBytes = std::size_t{2} << 20;

enum class Verdict { kMap, kRead, kFault };

// Whether the rest of the file, from `next` to `size`, goes on mapped (see
// the head of this file).
Verdict JudgeTheRest(WindowSlot& slot, int fd, std::uint64_t next, std::uint64_t size,
                     std::size_t windowBytes, std::size_t page) {
  // Less than two windows to go (or a file of less than two): not worth a
  // look; read() is never far behind a mapping over so little.
  if (size - next < 2 * std::uint64_t{windowBytes}) return Verdict::kRead;
  const std::uint64_t middle = (next + (size - next) / 2) / windowBytes * windowBytes;
  const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kSampleBytes, size - middle));
  const std::uint8_t* sample = slot.Map(fd, middle, bytes);
  if (sample == nullptr) return Verdict::kRead;
  const std::size_t pages = (bytes + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (::mincore(const_cast<std::uint8_t*>(sample), bytes, resident.data()) != 0) {
    return Verdict::kMap;
  }
  for (const unsigned char r : resident) {
    if ((r & 1U) == 0) return Verdict::kMap;
  }
  Touch touch{sample, bytes, page};
  const long before = MinorFaults();
  if (!RunGuarded(sample, bytes, TouchPages, &touch)) return Verdict::kFault;
  return HeldInSmallPieces(MinorFaults() - before, pages) ? Verdict::kRead : Verdict::kMap;
}

#endif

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

bool HeldInSmallPieces(long minorFaults, std::size_t pages) {
  return minorFaults > 0 && static_cast<std::size_t>(minorFaults) * 32 > pages;
}

Result<ScanEnd> ScanRecordsOf(int fd, std::size_t recordSize, RecordFile::RecordVisitor visit,
                              void* context, const ScanPlan& plan) {
  if (recordSize == 0) return ScanEnd{};
#if !defined(__linux__)
  // Only Linux tells a network file system apart here (statfs f_type).
  (void)plan;
  return ScanByReading(fd, recordSize, visit, context, kReadBufferBytes);
#else
  std::size_t bufferBytes = kReadBufferBytes;
  const auto readAll = [&] { return ScanByReading(fd, recordSize, visit, context, bufferBytes); };
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const std::size_t windowBytes = plan.windowBytes;
  if (pageSize <= 0 || windowBytes % static_cast<std::size_t>(pageSize) != 0 ||
      (windowBytes & (windowBytes - 1)) != 0 || recordSize >= windowBytes) {
    return readAll();
  }
  const auto page = static_cast<std::size_t>(pageSize);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return readAll();
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return readAll();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto position = static_cast<std::uint64_t>(start);
  const bool small = size - std::min(size, position) < windowBytes;
  if (small) bufferBytes = kSmallReadBufferBytes;
  struct statfs fileSystem {};
  if (::fstatfs(fd, &fileSystem) != 0 ||
      !MappableFileSystemType(static_cast<std::uint64_t>(fileSystem.f_type))) {
    return readAll();
  }
  // Judged window by window (see the head of this file), unless the plan
  // decides.
  const bool measured = plan.mapWindow == nullptr;

  const BusErrorHandler handler;
  WindowSlot slot(windowBytes);
  if (!handler.installed()) return readAll();

  // Goes on with read() from the first record not yet visited; a file cut
  // under the windows before is a read error as at the end.
  const auto readTheRest = [&](bool mapped) -> Result<ScanEnd> {
    slot.Release();
    if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
      return LastCallFailure("lseek", Operation::kRead);
    }
    auto rest = ScanByReading(fd, recordSize, visit, context, bufferBytes);
    if (!mapped || !rest.ok() || rest.value().stopped) return rest;
    if (::fstat(fd, &st) != 0) return LastCallFailure("fstat", Operation::kRead);
    if (static_cast<std::uint64_t>(st.st_size) < size) return CutWhileRead();
    return rest;
  };

  bool judge = measured;  // the next window waits on a look at the rest
  for (std::size_t window = 0; position < size && size - position >= recordSize; ++window) {
    if (plan.mapWindow == nullptr) {
      if (judge) {
        switch (JudgeTheRest(slot, fd, position, size, windowBytes, page)) {
          case Verdict::kMap: break;
          case Verdict::kRead: return readTheRest(window > 0);
          case Verdict::kFault: return FaultUnderTheMapping();
        }
      }
    } else if (!plan.mapWindow(window, plan.context)) {
      return readTheRest(window > 0);
    }
    const std::uint64_t base = position / windowBytes * windowBytes;
    // The records that start inside the window and end inside the file.
    const std::uint64_t starting = (base + windowBytes - position + recordSize - 1) / recordSize;
    const std::uint64_t count = std::min<std::uint64_t>(starting, (size - position) / recordSize);
    const auto length = static_cast<std::size_t>(position + count * recordSize - base);
    const std::uint8_t* map = slot.Map(fd, base, length);
    // No mapping here (or no room for one now): read() goes on.
    if (map == nullptr) return readTheRest(window > 0);
    // The bytes before the window's first record, mapped but not read.
    const auto head = static_cast<std::size_t>(position - base);
    const auto left = static_cast<std::size_t>(count);
    Visit v{map + head, left, recordSize, visit, context, 0, false};
    // Measured windows only: the faults decide whether the next is judged.
    const long faultsBefore = measured ? MinorFaults() : 0;
    if (!RunGuarded(map, length, VisitInPieces, &v)) return FaultUnderTheMapping();
    position += static_cast<std::uint64_t>(v.visited) * recordSize;
    if (v.stopped) {
      if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        return LastCallFailure("lseek", Operation::kRead);
      }
      return ScanEnd{0, true};
    }
    const std::size_t pages = (length - head + page - 1) / page;
    judge = measured && HeldInSmallPieces(MinorFaults() - faultsBefore, pages);
  }

  if (::fstat(fd, &st) != 0) return LastCallFailure("fstat", Operation::kRead);
  if (static_cast<std::uint64_t>(st.st_size) < size) return CutWhileRead();
  // As after reading: the position is at the end, behind a cut last record.
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return LastCallFailure("lseek", Operation::kRead);
  }
  return ScanEnd{static_cast<std::size_t>(size - std::min(size, position)), false};
#endif
}

}  // namespace kestravo::platform::posix
