// Change tracking of CZelDatabase_SQLite: the change counter (TEMP triggers of
// one connection raising the shared counter_table) and the change log
// (persistent triggers writing Change_Log, which keeps about one day of entries).
#include <string>

#include "Zeldatabase/Zeldatabase.h"
#include "Zeldatabase/ZeldatabaseStatement.h"

bool CZelDatabase_SQLite::CreateCounterTable() {
    // One transaction (a savepoint, so also inside a caller's transaction): a
    // crash or a busy insert must not leave an empty table, which would stop
    // counting for good since the table is never created again.
    if (!ExecFixed("SAVEPOINT zel_counter_table;")) return false;
    if (ExecFixed("CREATE TABLE counter_table(n INTEGER);INSERT INTO counter_table VALUES(0);")) {
        if (ExecFixed("RELEASE zel_counter_table;")) return true;
    }
    // Undoing is all that is left to try; the failure is reported either way.
    (void)ExecFixed("ROLLBACK TO zel_counter_table;");
    (void)ExecFixed("RELEASE zel_counter_table;");
    return false;
}

int CZelDatabase_SQLite::InstallChangeCounter(const char* table) {
    if (Handle == nullptr || !zeldb::IsPlainIdentifier(table)) return -1;
    // Created only when the lookup says it is missing: an existing counter keeps
    // its value, and a failed lookup creates nothing.
    if (FindTable("counter_table") == 1 && !CreateCounterTable()) return -1;
    const std::string name(table);
    // Without IF NOT EXISTS: a second installation for the same table on the same
    // connection fails here instead of counting every change twice.
    for (const char* event :
         {"_counter_trigger_insert AFTER INSERT ON ", "_counter_trigger_update AFTER UPDATE ON ",
          "_counter_trigger_delete AFTER DELETE ON "}) {
        const std::string trigger = "CREATE TEMP TRIGGER " + name + event + name +
                                    " FOR EACH ROW BEGIN UPDATE counter_table SET n = n + 1; END;";
        if (!ExecFixed(trigger.c_str())) return -1;
    }
    return 0;
}

bool CZelDatabase_SQLite::InstallChangeLog(const char* table) {
    if (Handle == nullptr || !zeldb::IsPlainIdentifier(table)) return true;
    // When the lookup itself fails, whether Change_Log exists is unknown: triggers
    // made now could insert into a table that is not there, and then every change
    // of `table`, by every workstation, would fail. Nothing is created.
    const int found = FindTable("Change_Log");
    if (found == -1) return true;
    if (found == 1 && !ExecFixed("CREATE TABLE Change_Log(ID INTEGER PRIMARY KEY, TableName TEXT, "
                                 "TableID INTEGER, Event TEXT, TimeStamp REAL);")) {
        return true;
    }
    const std::string name(table);
    struct LogTrigger {
        const char* Event;   // trigger name suffix and event, up to "ON "
        const char* Values;  // the rest of the VALUES list after the table name
    };
    static constexpr LogTrigger kTriggers[] = {
        {"_trigger_insert AFTER INSERT ON ", "', NEW.ID, 'I', julianday('now')); END;"},
        {"_trigger_update AFTER UPDATE ON ", "', NEW.ID, 'U', julianday('now')); END;"},
        {"_trigger_delete AFTER DELETE ON ", "', OLD.ID, 'D', julianday('now')); END;"},
    };
    for (const LogTrigger& trigger : kTriggers) {
        const std::string text = "CREATE TRIGGER IF NOT EXISTS " + name + trigger.Event + name +
                                 " FOR EACH ROW BEGIN INSERT INTO Change_Log  (TableName, "
                                 "TableID, Event, TimeStamp) VALUES('" +
                                 name + trigger.Values;
        if (!ExecFixed(text.c_str())) return true;
    }
    // Every new entry, for whichever table, removes the entries older than a day.
    return !ExecFixed(
        "CREATE TRIGGER IF NOT EXISTS Change_Log_cleanup_trigger AFTER INSERT ON Change_Log FOR "
        "EACH ROW BEGIN DELETE FROM Change_Log  WHERE TimeStamp < julianday('now','-1 days'); "
        "END;");
}
