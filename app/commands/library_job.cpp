#include "app/commands/library_job.h"

namespace kesta::app {

bool roll_back_after_exception(db::Connection& conn) {
  if (conn.autocommit()) return true;
  // ROLLBACK also ends the statements still stepping when the exception came, and a
  // cached statement is reset before its next use.
  (void)conn.execute_batch("ROLLBACK");
  return conn.autocommit();
}

}  // namespace kesta::app
