/* Debian's Duktape, compiled from the source its duktape-dev package ships, with the interrupt
 * counter and the execution-timeout check switched on: the packaged library has neither, and
 * without them a project script that never ends would hang the player. */
#define DUK_COMPILING_DUKTAPE
#include ZORVA_DUKTAPE_CONFIG

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(userData) ZorvaScriptTimeoutCheck(userData)
duk_bool_t ZorvaScriptTimeoutCheck(void* userData);

#include ZORVA_DUKTAPE_SOURCE
