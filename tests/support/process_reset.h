// A fresh process state (platform/process_state.h) for each test case: no offices, pooled
// connections, installed factory, shared property groups or claims that earlier cases left.
#pragma once

namespace velmora::test {

// Ends the process's offices and pooled connections and forgets every part of the process
// state, as if the process were new. Only while no thread of the test uses it.
void ResetProcessState();

// Has the process state reset before every test case of the program (a listener of the
// GoogleTest run); returns true. For a static initializer of a suite's program.
bool ResetProcessStateBeforeEachCase();

}  // namespace velmora::test
