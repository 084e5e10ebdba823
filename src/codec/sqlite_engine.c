/*
** The project's SQLite engine.
**
** The distribution's amalgamation is compiled in this one unit so that the
** engine glue that follows it may reach the engine's internal pager and B-tree
** calls. No other unit of the project touches the engine's internals.
*/
#include "sqlite3.c"
