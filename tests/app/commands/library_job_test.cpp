// An exception inside a library job (an allocation that failed, most often) rolls back
// what the job had begun and leaves the library usable for the next job.
#include "app/commands/library_job.h"

#include <new>
#include <stdexcept>

#include "core/db/transaction.h"
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using LibraryJobTest = LibraryCommandsTest;

TEST_F(LibraryJobTest, AnExceptionInsideAJobRollsBackAndLeavesTheLibraryUsable) {
  std::int64_t id = book("Dune");
  struct Case {
    const char* what;
    bool transaction_object;  // else a transaction begun with a plain BEGIN
    bool allocation;          // std::bad_alloc, else another exception
  };
  const Case cases[] = {
      {"an allocation failing inside a transaction object", true, true},
      {"an allocation failing inside a plain BEGIN", false, true},
      {"another exception inside a transaction object", true, false},
      {"another exception inside a plain BEGIN", false, false},
  };
  for (const Case& c : cases) {
    const std::string command = "fail_inside_" + std::to_string(&c - cases);
    registry_->add(command, CommandMode::Task, [&c](const CommandCall& call) -> CommandResult {
      std::shared_ptr<AppState> state = TRY(call.state());
      TRY(run_library_job(*state, [&c](Library& library) -> CoreResult<void> {
        std::optional<db::Transaction> transaction;
        if (c.transaction_object)
          transaction.emplace(TRY(db::Transaction::begin(library.conn)));
        else
          TRY(library.conn.execute_batch("BEGIN"));
        TRY(library.conn.execute("UPDATE books SET starred = 1"));
        if (c.allocation) throw std::bad_alloc();
        throw std::runtime_error("the disk went away");
      }));
      return CommandAnswer(nullptr);
    });
    Answer fault = call(command);
    EXPECT_FALSE(fault.ok) << c.what;
    if (c.allocation) {
      EXPECT_EQ(fault.text, "There was not enough memory to finish this task.") << c.what;
    } else {
      EXPECT_TRUE(fault.text.starts_with("task ")) << c.what << ": " << fault;
      EXPECT_TRUE(fault.text.ends_with(" panicked with message \"the disk went away\"")) << c.what << ": " << fault;
    }
    EXPECT_FALSE(library_->is_poisoned()) << c.what;
    EXPECT_EQ(text_of("SELECT starred FROM books"), "0") << c.what;

    // The next jobs read and change the library as usual.
    EXPECT_TRUE(call("list_books").ok) << c.what;
    Answer starred = call("set_starred", {{"id", id}, {"starred", true}});
    EXPECT_TRUE(starred.ok) << c.what << ": " << starred;
    EXPECT_EQ(text_of("SELECT starred FROM books"), "1") << c.what;
    ASSERT_TRUE(call("set_starred", {{"id", id}, {"starred", false}}).ok) << c.what;
  }
}

}  // namespace
}  // namespace kesta::app::test
