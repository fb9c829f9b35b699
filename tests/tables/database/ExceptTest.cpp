/*
 * Checks how a native error code turns into exception text. One test sends rows of code, arguments
 * and component name through KvtException and compares the messages word for word, another takes
 * the listed codes through KvtMessageIndex and KvtMessageText, and the last throws an exception
 * and catches it by its base class. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "tables/KvtExcept.h"

namespace kvt {
namespace {

struct MessageCase {
  int code;
  std::vector<std::string> args;
  std::string component;
  std::string expected;
};

TEST(KvtExceptionTest, MessageIsTextThenNativeErrorInFiveDigits) {
  const MessageCase cases[] = {
      {1080, {}, "D", "D: Cannot perform this operation on an open database - Native error: 01080"},
      {1080, {}, "", "Cannot perform this operation on an open database - Native error: 01080"},
      {1072, {"Nope"}, "", "Invalid session name 'Nope' - Native error: 01072"},
      {1082, {"marnivale"}, "Db1", "Db1: Duplicate database name 'marnivale' - Native error: 01082"},
      {1085, {}, "", "Dataset not in edit or insert mode - Native error: 01085"},
      {1067, {"Titel"}, "", "Cannot add index. Field 'Titel' not found - Native error: 01067"},
      // Codes outside the table take message 0; codes below five digits are zero-padded.
      {7, {}, "", "Unknown error - Native error: 00007"},
      {99999, {}, "X", "X: Unknown error - Native error: 99999"},
      // A missing argument leaves the placeholder empty rather than printing garbage.
      {1075, {}, "", "Duplicate session name '' - Native error: 01075"},
  };
  for (const MessageCase& c : cases) {
    const KvtException e(c.code, c.args, c.component);
    EXPECT_EQ(e.Message(), c.expected) << c.code;
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(KvtExceptionTest, EveryListedCodeHasItsOwnMessage) {
  const int codes[] = {1067, 1072, 1073, 1074, 1075, 1076, 1077, 1078, 1079, 1080, 1081, 1082, 1084, 1085, 1086};
  std::set<int> indexes;
  for (int code : codes) {
    const int index = KvtMessageIndex(code);
    EXPECT_NE(index, 0) << code;
    EXPECT_NE(KvtMessageText(index), KvtMessageText(0)) << code;
    indexes.insert(index);
  }
  // The set drops repeated values, so two codes sharing an index would leave fewer than the 15
  // entries expected here.
  EXPECT_EQ(indexes.size(), std::size(codes));
  EXPECT_EQ(KvtMessageIndex(1083), 0);  // a gap in the numbering is not a code
  EXPECT_EQ(KvtMessageText(0), "Unknown error");
}

TEST(KvtExceptionTest, IsThePlatformBaseException) {
  try {
    throw KvtException(kvErrDatabaseNameMissing, {}, "Db");
  } catch (const Exception& e) {
    // Caught as Exception, the object must still give the complete text, component prefix and
    // five-digit code included.
    EXPECT_EQ(e.Message(), "Db: Database name missing - Native error: 01081");
  }
}

}  // namespace
}  // namespace kvt
