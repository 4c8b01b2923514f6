// Every case of this suite starts from a fresh process state: no office or pooled connection
// of an earlier case.
#include "support/process_reset.h"

namespace {

const bool reset_before_each_case = velmora::test::ResetProcessStateBeforeEachCase();

}  // namespace
