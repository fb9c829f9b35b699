/*
 * Tests sessions through the list that Sessions() returns: lookup by name, unique names, automatic
 * naming per form, and the nesting engine lock. The list outlives a single test, while the
 * sessions made here are local objects that leave it when destroyed. Refusals are checked by error
 * code through NativeErrorOf.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tables/KvtDatabase.h"
#include "tables/KvtExcept.h"
#include "tables/KvtSession.h"

namespace kvt {
namespace {

// Returns 0 when the action raises nothing. Exceptions of other types are not caught and fail the
// test that made the call.
int NativeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const KvtException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(SessionListTest, DefaultSessionAnswersEmptyNameAndItsOwnName) {
  TKorvelSession& def = Sessions().Default();
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_EQ(Sessions().Find(""), &def);
  EXPECT_EQ(Sessions().Find("DEFAULT"), &def);
  EXPECT_EQ(Sessions().List().front(), &def);
  EXPECT_EQ(NativeErrorOf([] { Sessions().Get("NoSuchSession"); }), kvErrInvalidSessionName);
}

TEST(SessionListTest, NamesAreUniqueAndGuardedWhileActive) {
  TKorvelSession a("SessA");
  TKorvelSession b("SessB");
  a.SetSessionName("Work");
  EXPECT_EQ(Sessions().Find("work"), &a);
  EXPECT_EQ(NativeErrorOf([&] { b.SetSessionName("WORK"); }), kvErrDuplicateSessionName);
  EXPECT_EQ(NativeErrorOf([&] { b.SetSessionName("default"); }), kvErrDuplicateSessionName);
  // Both renames of b were refused and "SessB" is just its component name, so its session name is
  // still empty and Open must fail.
  EXPECT_EQ(NativeErrorOf([&] { b.Open(); }), kvErrSessionNameMissing);
  EXPECT_FALSE(b.Active());

  int started = 0;
  a.OnStartup = [&](TKorvelSession& s) {
    EXPECT_EQ(&s, &a);
    ++started;
  };
  a.Open();
  // Opening an active session again must not run OnStartup a second time, so the counter stays at
  // 1.
  a.Open();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(NativeErrorOf([&] { a.SetSessionName("Other"); }), kvErrSessionActive);
  a.Close();
  a.SetSessionName("Other");
  EXPECT_EQ(Sessions().Find("Work"), nullptr);
}

TEST(SessionListTest, SessionLeavesTheListWhenDestroyed) {
  // Compared with a starting count, because the default session is already in the list.
  const std::size_t before = Sessions().Count();
  {
    TKorvelSession s("Temp");
    s.SetSessionName("Transient");
    EXPECT_EQ(Sessions().Count(), before + 1);
  }
  EXPECT_EQ(Sessions().Count(), before);
  EXPECT_EQ(Sessions().Find("Transient"), nullptr);
}

TEST(AutoSessionNameTest, TakesLowestFreeNumberAndRefusesHandNaming) {
  // Only the addresses of these ints matter: each stands for a different form.
  int formA = 0, formB = 0, formC = 0;
  TKorvelSession a("KorvelSession1", &formA);
  TKorvelSession b("KorvelSession1", &formB);
  a.SetAutoSessionName(true);
  b.SetAutoSessionName(true);
  EXPECT_EQ(a.SessionName(), "KorvelSession1_1");
  EXPECT_EQ(b.SessionName(), "KorvelSession1_2");
  EXPECT_EQ(NativeErrorOf([&] { a.SetSessionName("Mine"); }), kvErrAutoSessionNameSet);

  a.SetAutoSessionName(false);  // number 1 is free again
  TKorvelSession c("S", &formC);
  c.SetAutoSessionName(true);
  EXPECT_EQ(c.SessionName(), "S_1");

  // A second session on a form whose session names itself is refused, and a session may
  // not name itself automatically beside another on its form.
  EXPECT_EQ(NativeErrorOf([&] { TKorvelSession extra("X", &formB); }), kvErrAutoSessionNameOther);
  // By now a has given up automatic naming, so d and e may join it on formA; the refusal comes
  // when d asks to name itself beside them.
  TKorvelSession d("D", &formA);
  TKorvelSession e("E", &formA);
  EXPECT_EQ(NativeErrorOf([&] { d.SetAutoSessionName(true); }), kvErrAutoSessionNameMany);
}

TEST(AutoSessionNameTest, DatabaseComponentsOfTheFormFollowTheSession) {
  int form = 0;
  TKorvelSession s("Sess", &form);
  // Created before automatic naming is switched on, db starts on the default session and has to be
  // moved over to s.
  TKorvelDatabase db("Db", &form);
  ASSERT_EQ(db.Session(), &Sessions().Default());
  s.SetAutoSessionName(true);
  EXPECT_EQ(db.Session(), &s);
  EXPECT_EQ(db.SessionName(), s.SessionName());
}

TEST(EngineLockTest, NestsOnOneThreadAndExcludesOthers) {
  TKorvelSession& s = Sessions().Default();
  std::atomic<bool> entered{false};
  s.Lock();
  s.Lock();  // nested: must not block
  EXPECT_EQ(s.LockCount(), 2);
  std::thread other([&] {
    TKorvelSessionLock lock(s);
    entered = true;
  });
  // Gives the other thread time to reach the lock. A pause that is too short could hide a broken
  // lock but cannot make a working one fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  s.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);  // still held once
  s.Unlock();
  // After the join the guard in the thread has been released, so the flag and the zero count can
  // be read without a race.
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(s.LockCount(), 0);
}

}  // namespace
}  // namespace kvt
