// The scratch file's steps against host primitives that record each call
// and fail the calls they are told to.
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace kestravo::platform {
namespace {

// What the primitives saw, kept by the test after the scratch file has
// taken the primitives.
struct Record {
  std::vector<std::string> calls;   // in order: "write:bytes", "keep", "close", "place", "remove"
  std::map<std::string, int> fail;  // a call's name to the DOS error it returns
  bool open = true;
  ScratchNames::Placed placed = ScratchNames::Placed::kRenamed;

  Result<void> Call(const std::string& name, const std::string& detail = "") {
    calls.push_back(detail.empty() ? name : name + ":" + detail);
    if (auto f = fail.find(name); f != fail.end()) return Failure(f->second);
    return {};
  }
};

class RecordingNames final : public ScratchNames {
 public:
  explicit RecordingNames(Record& record) : record_(record) {}
  bool IsOpen() const override { return record_.open; }
  Result<void> WriteBytes(std::string_view bytes) override {
    return record_.Call("write", std::string(bytes));
  }
  Result<void> CloseFile() override {
    record_.open = false;  // closed even when the close reports a failure
    return record_.Call("close");
  }
  Result<void> KeepReplacedAttributes() override { return record_.Call("keep"); }
  Result<Placed> PlaceOverTarget() override {
    auto done = record_.Call("place");
    if (!done.ok()) return done.failure();
    return record_.placed;
  }
  Result<void> RemoveScratchName() override { return record_.Call("remove"); }

 private:
  Record& record_;
};

using Calls = std::vector<std::string>;

TEST(ScratchFile, ARenameTakesItsStepsInOrderAndThenLeavesTheNameAlone) {
  struct Case {
    const char* name;
    ScratchNames::Placed placed;
    Calls calls;
  };
  const Case cases[] = {
      {"renamed", ScratchNames::Placed::kRenamed, {"write:text", "keep", "close", "place"}},
      // The scratch name holds the replaced file after an exchange: it goes.
      {"exchanged",
       ScratchNames::Placed::kExchanged,
       {"write:text", "keep", "close", "place", "remove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.placed = c.placed;
    auto scratch = ReplacingScratch(std::make_unique<RecordingNames>(record));
    ASSERT_TRUE(scratch->Write("text").ok());
    ASSERT_TRUE(scratch->Flush().ok());
    ASSERT_TRUE(scratch->Rename().ok());
    EXPECT_EQ(record.calls, c.calls);
    // Renamed, the name is the replaced file's: nothing more reaches it.
    for (const auto& after :
         {scratch->Write("x"), scratch->Flush(), scratch->Rename(), scratch->Remove()}) {
      ASSERT_FALSE(after.ok());
      EXPECT_EQ(after.error(), dos::kFileNotOpen);
    }
    EXPECT_EQ(record.calls, c.calls);
  }
}

TEST(ScratchFile, AFailedStepStopsTheRenameAndRemoveTakesTheScratchNameAway) {
  struct Case {
    const char* failing;
    Calls rename;  // the calls of the rename that fails
    Calls remove;  // the calls of the Remove after it
  };
  const Case cases[] = {
      {"keep", {"keep"}, {"close", "remove"}},
      {"close", {"keep", "close"}, {"remove"}},
      {"place", {"keep", "close", "place"}, {"remove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Record record;
    record.fail[c.failing] = dos::kAccessDenied;
    auto scratch = ReplacingScratch(std::make_unique<RecordingNames>(record));
    const auto renamed = scratch->Rename();
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error(), dos::kAccessDenied);
    EXPECT_EQ(record.calls, c.rename);
    record.calls.clear();
    EXPECT_TRUE(scratch->Remove().ok());
    EXPECT_EQ(record.calls, c.remove);
  }
}

TEST(ScratchFile, AWriteFailureIsTheWritesAndARemoveThatFailsSaysSo) {
  Record record;
  record.fail["write"] = dos::kDiskWrite;
  record.fail["remove"] = dos::kAccessDenied;
  auto scratch = ReplacingScratch(std::make_unique<RecordingNames>(record));
  const auto written = scratch->Write("text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), dos::kDiskWrite);
  const auto removed = scratch->Remove();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), dos::kAccessDenied);
  EXPECT_EQ(record.calls, (Calls{"write:text", "close", "remove"}));
}

TEST(ScratchFile, InPlaceRenameAndRemoveOnlyCloseTheFile) {
  struct Case {
    const char* name;
    bool rename;  // else Remove
  };
  for (const Case c : {Case{"rename", true}, Case{"remove", false}}) {
    SCOPED_TRACE(c.name);
    Record record;
    auto scratch = InPlaceScratch(std::make_unique<RecordingNames>(record));
    ASSERT_TRUE(scratch->Write("text").ok());
    ASSERT_TRUE((c.rename ? scratch->Rename() : scratch->Remove()).ok());
    EXPECT_EQ(record.calls, (Calls{"write:text", "close"}));
    // Closed, it takes no more and a Remove leaves what was written.
    const auto again = scratch->Write("x");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), dos::kFileNotOpen);
    EXPECT_TRUE(scratch->Remove().ok());
    EXPECT_EQ(record.calls, (Calls{"write:text", "close"}));
  }
}

TEST(ScratchFile, AnInPlaceCloseThatFailsIsTheRenamesFailure) {
  Record record;
  record.fail["close"] = dos::kDiskWrite;
  auto scratch = InPlaceScratch(std::make_unique<RecordingNames>(record));
  const auto renamed = scratch->Rename();
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error(), dos::kDiskWrite);
}

}  // namespace
}  // namespace kestravo::platform
