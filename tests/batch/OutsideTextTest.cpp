// Texts that reach a message from outside, an ERP exception's or a packing database trigger's,
// holding terminal commands: standard error shows their control characters escaped.

#include <algorithm>

#include "BatchTestSupport.h"
#include "support/ControlText.h"

namespace kelvara::test {
namespace {

TEST(OutsideTextTest, ControlCharactersOfErpAndTriggerTextsAreEscapedOnStandardError) {
    const struct {
        const char* what;
        const char* packingSql;
        const char* step;
        const char* before;  // the text's own start
    } cases[] = {
        {"an ERP exception", "", "items", "erp"},
        {"a trigger's RAISE", kTriggerRaisingControlText, "stores", "trigger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchFolder folder(QString::fromLatin1(c.packingSql),
                                 QString::fromLatin1(kErpRaisingControlText));
        const BatchRun run = runProgram(folder.program(), {"import", QString::fromLatin1(c.step)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.before) +
                                     QString::fromLatin1(kShownControlText)))
            << run.err.toStdString();
        ASSERT_TRUE(run.err.endsWith(u'\n'));
        EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1, [](QChar character) {
            return character.unicode() < 0x20;
        })) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace kelvara::test
