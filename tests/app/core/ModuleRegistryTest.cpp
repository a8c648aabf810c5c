// The registry's rules that every receiver relies on: rows in registration order, a declining
// row passes the command on, a service has one implementer.
#include "app/core/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Command handlers append their name and id to the receiver's log before returning, so the log
// shows which rows ran and in what order, even those that declined. State handlers write only to
// the CommandState and leave no trace in the log. The last test covers services and panes, where a
// second registration under a taken type or id is refused.
struct Target {
  std::string log;
  bool busy = false;
};

bool Decline(Target& t, uint32_t id) {
  t.log += "decline" + std::to_string(id) + ";";
  return false;
}
bool Take(Target& t, uint32_t id) {
  t.log += "take" + std::to_string(id) + ";";
  return true;
}
bool NotWhileBusy(Target& t, uint32_t, core::CommandState& s) {
  s.enabled = !t.busy;
  return true;
}
bool AskNext(Target&, uint32_t, core::CommandState&) { return false; }
bool Checked(Target&, uint32_t, core::CommandState& s) {
  s.checked = true;
  return true;
}

// Id 10 is also in kSecond, so this declining row is what makes the order of the two AddCommands
// calls visible.
constexpr core::CommandRow<Target> kFirst[] = {
    {10, "First", AskNext, Decline},
    {11, nullptr, NotWhileBusy, Take},
};
constexpr core::CommandRow<Target> kSecond[] = {
    {10, "Second", Checked, Take},
    {12, nullptr, nullptr, Take},
};
// A list of ids behind an earlier single row of one of them.
constexpr core::CommandRow<Target> kRange[] = {
    {20, nullptr, nullptr, Decline, 29},
};
// Id 25 lies inside kRange's 20 to 29, so both rows match it.
constexpr core::CommandRow<Target> kAfterRange[] = {
    {25, nullptr, nullptr, Take},
};

struct Other {};

}  // namespace

TEST(ModuleRegistry, RowsAreAskedInRegistrationOrderAndADecliningRowPassesOn) {
  core::ModuleRegistry r;
  r.AddCommands(kFirst);
  r.AddCommands(kSecond);
  Target t;
  EXPECT_TRUE(r.Run(t, 10));
  EXPECT_EQ(t.log, "decline10;take10;");
  EXPECT_FALSE(r.Run(t, 13));
  Other other;
  EXPECT_FALSE(r.Run(other, 10)) << "rows belong to their receiver type";
  EXPECT_STREQ(r.Caption<Target>(10), "First");
  EXPECT_EQ(r.Caption<Target>(11), nullptr);

  core::CommandState s;
  ASSERT_TRUE(r.Update(t, 10, s));
  EXPECT_TRUE(s.checked) << "the first row declined the state; the second answered";
  t.busy = true;
  // Drops the checked mark left by id 10, since the same object is passed to each Update.
  s = {};
  ASSERT_TRUE(r.Update(t, 11, s));
  EXPECT_FALSE(s.enabled);
  s = {};
  EXPECT_TRUE(r.Update(t, 12, s)) << "a row without a rule answers enabled";
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(r.Update(t, 13, s));

  r.AddCommands(kRange);
  r.AddCommands(kAfterRange);
  t.log.clear();
  // For 25 the range row declines first, then the single row takes it; 29 is still in range but
  // has no second row, and 30 matches nothing, so it logs nothing.
  EXPECT_TRUE(r.Run(t, 25));
  EXPECT_FALSE(r.Run(t, 29));
  EXPECT_FALSE(r.Run(t, 30));
  EXPECT_EQ(t.log, "decline25;take25;decline29;") << "a range row keeps its place among the single rows";
}

namespace {
struct Counting {
  virtual ~Counting() = default;
  virtual int Count() = 0;
};
struct Three : Counting {
  int Count() override { return 3; }
};
struct Four : Counting {
  int Count() override { return 4; }
};
}  // namespace

TEST(ModuleRegistry, AServiceHasOneImplementerAndIsNotAvailableWithout) {
  core::ModuleRegistry r;
  EXPECT_EQ(r.Service<Counting>(), nullptr);
  EXPECT_TRUE(r.Provide<Counting>(std::make_shared<Three>()));
  EXPECT_FALSE(r.Provide<Counting>(std::make_shared<Four>()));
  ASSERT_NE(r.Service<Counting>(), nullptr);
  // The answer 3 rather than 4 shows that the refused Provide left the first implementer in place.
  EXPECT_EQ(r.Service<Counting>()->Count(), 3);
  r.Withdraw<Counting>();
  EXPECT_EQ(r.Service<Counting>(), nullptr);

  EXPECT_TRUE(r.AddPane({7, "ids_a", nullptr}));
  EXPECT_FALSE(r.AddPane({7, "ids_b", nullptr}));
  ASSERT_NE(r.FindPane(7), nullptr);
  EXPECT_STREQ(r.FindPane(7)->titleKey, "ids_a");
}
