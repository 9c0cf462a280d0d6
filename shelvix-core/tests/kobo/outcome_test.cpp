/*
 * Compares the dumped JSON text of an opened and a failed outcome with literal strings, so key
 * order and the unquoted -1 are checked along with the values.
 */
#include "kobo/outcome.h"

#include <gtest/gtest.h>

namespace shelvix::kobo {
namespace {

TEST(KoboOutcome, JsonKeysInOrderAndTheCodeAsANumber) {
    EXPECT_EQ(outcome_to_json(Opened{"/mnt/onboard/a.epub", "launched: /mnt/onboard/a.epub"}).dump(),
              R"({"output":"launched: /mnt/onboard/a.epub","path":"/mnt/onboard/a.epub","status":"opened"})");
    EXPECT_EQ(outcome_to_json(Failed{"Failed to open on Kobo: no", -1}).dump(),
              R"({"code":-1,"message":"Failed to open on Kobo: no","status":"failed"})");
}

}  // namespace
}  // namespace shelvix::kobo
