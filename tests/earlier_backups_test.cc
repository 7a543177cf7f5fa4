// EarlierBackups in process, over a removal that waits where the test says:
// how many removals go to the disk at once, how many may be given and not
// done, and the order in which failures are told.
#include "converter/earlier_backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace przekod {
namespace {

using platform::Failure;
using platform::Result;

// What the removal under test does: each waits, under way, until
// may_finish says it may finish (or the test gave up waiting for the state
// it wanted), then fails where fails says so.
struct Disk {
  std::mutex mutex;
  std::condition_variable changed;
  bool gave_up = false;
  int under_way = 0;
  int most_under_way = 0;
  int finished = 0;
  std::vector<std::string> removed;  // in the order they finished
  bool (*may_finish)(const Disk& disk, const std::string& temporary) =
      nullptr;
  bool (*fails)(const std::string& temporary) = nullptr;
};
Disk* disk = nullptr;

// Each removal's index, from its temporary's name ("t7").
std::size_t IndexOf(const std::string& temporary) {
  return static_cast<std::size_t>(std::stoul(temporary.substr(1)));
}

Result<bool> Discard(platform::DirHandle, const std::string& temporary) {
  std::unique_lock<std::mutex> lock(disk->mutex);
  ++disk->under_way;
  if (disk->under_way > disk->most_under_way) {
    disk->most_under_way = disk->under_way;
  }
  disk->changed.notify_all();
  disk->changed.wait(lock, [&] {
    return disk->gave_up || disk->may_finish(*disk, temporary);
  });
  --disk->under_way;
  ++disk->finished;
  disk->removed.push_back(temporary);
  disk->changed.notify_all();
  if (disk->fails != nullptr && disk->fails(temporary)) {
    return {false, Failure{platform::Cause::kOther, 5}};
  }
  return {true, {}};
}

platform::Services Services() {
  platform::Services sys{};
  sys.hold_interrupts = [](bool) {};
  sys.discard_temporary = Discard;
  return sys;
}

// Waits until pred holds: whether it did. A fault that never lets it hold
// fails the test instead of hanging it: after far longer than any run
// needs, every removal is let finish.
template <typename Pred>
bool WaitFor(std::unique_lock<std::mutex>& lock, Pred pred) {
  if (disk->changed.wait_for(lock, std::chrono::seconds(20), pred)) {
    return true;
  }
  disk->gave_up = true;
  disk->changed.notify_all();
  return false;
}

// A file system that frees a file's blocks on the device before the call
// returns makes each removal wait for the disk, which takes many at once
// far sooner: every place a removal may hold is used at once. And no more:
// each holds the place of a temporary an interrupt removes.
TEST(EarlierBackupsTest, RemovalsGoToTheDiskTogetherUpToTheirPlaces) {
  Disk state;
  disk = &state;
  static bool held;  // no removal finishes while set
  held = true;
  state.may_finish = [](const Disk&, const std::string&) { return !held; };
  const platform::Services sys = Services();
  constexpr std::size_t kGiven = 3 * kEarlierInFlight;
  std::vector<std::size_t> over_places;  // given and not done, past the limit
  {
    EarlierBackups earlier(sys, 3);
    ASSERT_TRUE(earlier.started());
    std::thread giver([&] {
      for (std::size_t i = 0; i < kGiven; ++i) {
        earlier.Remove("f" + std::to_string(i) + ".txt",
                       "t" + std::to_string(i));
        std::lock_guard<std::mutex> lock(state.mutex);
        // Those finished only grow: counted after the call, never too many.
        if (i + 1 - static_cast<std::size_t>(state.finished) >
            kEarlierInFlight) {
          over_places.push_back(i);
        }
      }
    });
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      EXPECT_TRUE(WaitFor(lock, [&] {
        return state.under_way == static_cast<int>(kEarlierInFlight);
      })) << "at most " << state.most_under_way << " at once";
      held = false;
      state.changed.notify_all();
    }
    giver.join();
    EXPECT_TRUE(earlier.Finish().empty());
  }
  EXPECT_EQ(state.most_under_way, static_cast<int>(kEarlierInFlight));
  EXPECT_TRUE(over_places.empty())
      << "removal " << over_places.front() << " given past the limit";
  // Each given removed once.
  std::vector<bool> seen(kGiven, false);
  for (const std::string& temporary : state.removed) {
    const std::size_t i = IndexOf(temporary);
    ASSERT_LT(i, kGiven);
    EXPECT_FALSE(seen[i]) << temporary << " removed twice";
    seen[i] = true;
  }
  EXPECT_EQ(state.removed.size(), kGiven);
}

// A free thread looks for removals now and then, so that the caller need
// not wake one for each, and stops looking after a quiet spell: a removal
// given after one is woken for, and made before Finish.
TEST(EarlierBackupsTest, ARemovalAfterAQuietSpellIsStillMade) {
  Disk state;
  disk = &state;
  state.may_finish = [](const Disk&, const std::string&) { return true; };
  const platform::Services sys = Services();
  bool made = false;
  {
    EarlierBackups earlier(sys, 3);
    ASSERT_TRUE(earlier.started());
    earlier.Remove("f0.txt", "t0");
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      ASSERT_TRUE(WaitFor(lock, [&] { return state.finished == 1; }));
    }
    std::this_thread::sleep_for(kEarlierLook * kEarlierEmptyLooks * 4);
    earlier.Remove("f1.txt", "t1");
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      made = WaitFor(lock, [&] { return state.finished == 2; });
    }
    // Where nothing took it, a full set more gets a thread woken, so that
    // the test ends.
    for (std::size_t i = 0; !made && i < kEarlierInFlight; ++i) {
      earlier.Remove("g.txt", "u" + std::to_string(i));
    }
    earlier.Finish();
  }
  EXPECT_TRUE(made) << "the removal given after a quiet spell waited";
}

// Failures are told after the last file, each naming its file: in the
// order the files were given, whichever removal failed first.
TEST(EarlierBackupsTest, FailuresAreToldInTheOrderGiven) {
  Disk state;
  disk = &state;
  // As many as may be under way at once: all are, and then the last given
  // finishes first.
  constexpr std::size_t kGiven = kEarlierInFlight;
  state.may_finish = [](const Disk& d, const std::string& temporary) {
    return d.finished + d.under_way == static_cast<int>(kGiven) &&
           static_cast<std::size_t>(d.finished) ==
               kGiven - 1 - IndexOf(temporary);
  };
  state.fails = [](const std::string& temporary) {
    return IndexOf(temporary) % 2 == 0;
  };
  const platform::Services sys = Services();
  std::vector<EarlierBackups::Left> left;
  {
    EarlierBackups earlier(sys, 3);
    ASSERT_TRUE(earlier.started());
    for (std::size_t i = 0; i < kGiven; ++i) {
      earlier.Remove("f" + std::to_string(i) + ".txt", "t" + std::to_string(i));
    }
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      ASSERT_TRUE(WaitFor(lock, [&] {
        return state.finished == static_cast<int>(kGiven);
      })) << "at most " << state.most_under_way << " at once";
    }
    left = earlier.Finish();
  }
  // The last given finished first.
  ASSERT_EQ(state.removed.front(), "t" + std::to_string(kGiven - 1));
  std::vector<std::string> told;
  for (const EarlierBackups::Left& l : left) {
    told.push_back(l.name + " " + l.temporary + " " +
                   std::to_string(l.why.code));
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kGiven; i += 2) {
    expected.push_back("f" + std::to_string(i) + ".txt t" + std::to_string(i) +
                       " 5");
  }
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace przekod
