#!/usr/bin/env python3
"""shell_test.py ZEL_SQLITE3: zel-sqlite3 as a person uses it.

- Typed at a terminal (a pseudo-terminal): lines are edited and recalled
  (the up arrow brings back the last statement), the history file keeps the
  session's statements but no statement that gives a key, also when the key
  stands on a continuation line.
- A pass phrase longer than the 32 bytes the key derivation uses draws one
  warning when it makes a new key (re-key, or the key of a new database), and
  none when it opens a database keyed before.
- -help names the key statements and the 32-byte rule.
- .backup and .save of an encrypted database warn before they write the
  plain copy; VACUUM INTO (which keeps the key) and a plain database do not.
- .recover reads an encrypted database in WAL mode whose log still holds
  frames (its writer was killed): the recovery extension's own wrapper around
  the database file reaches the codec, the log's frames included.
"""
import signal
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

shell = sys.argv[1]
failures = []


def check(name, condition, detail=""):
    if condition:
        print(f"ok: {name}")
    else:
        print(f"FAIL: {name} {detail}")
        failures.append(name)


def run(*args):
    return subprocess.run([shell, *args], capture_output=True, text=True, timeout=60)


class Terminal:
    """zel-sqlite3 on a pseudo-terminal, as typed at."""

    def __init__(self, args, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(shell, [shell, *args], env)
        self.seen = b""

    def read_until(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while text.encode() not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {text!r} in {self.seen[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError(f"the shell ended before {text!r}: {self.seen[-400:]!r}")
                self.seen += chunk
        found = self.seen
        self.seen = b""
        return found.decode(errors="replace")

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def wait(self):
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


with tempfile.TemporaryDirectory() as work:
    long_phrase = "a pass phrase of forty-one bytes, or so!!"
    assert len(long_phrase.encode()) > 32
    short_phrase = "short and sweet"

    # ---- the warning -------------------------------------------------------
    keyed = os.path.join(work, "keyed.db")
    run(keyed, f"PRAGMA key='{short_phrase}';", "CREATE TABLE t(x);")
    long_keyed = os.path.join(work, "long-keyed.db")
    cases = [
        # (name, database, statements, warned)
        ("key of a new database, long", os.path.join(work, "new1.db"),
         [f"PRAGMA key='{long_phrase}';", "CREATE TABLE t(x);"], True),
        ("key of a new database, 32 bytes", os.path.join(work, "new2.db"),
         ["PRAGMA key='" + "k" * 32 + "';", "CREATE TABLE t(x);"], False),
        ("hexkey of a new database, 33 bytes", os.path.join(work, "new3.db"),
         ["PRAGMA hexkey='" + "ab" * 33 + "';", "CREATE TABLE t(x);"], True),
        ("rekey, long", keyed,
         [f"PRAGMA key='{short_phrase}';", f"PRAGMA rekey = '{long_phrase}';"], True),
        ("key of a database keyed before, long", keyed,
         [f"PRAGMA key='{long_phrase}';", "SELECT count(*) FROM t;"], False),
        ("rekey, short", keyed,
         [f"PRAGMA key='{long_phrase}';", f"PRAGMA rekey('{short_phrase}');"], False),
        ("plain statements", keyed,
         [f"PRAGMA key='{short_phrase}';", f"SELECT '{long_phrase}';"], False),
        ("qualified rekey, long", long_keyed,
         ["/* new */ pragma MAIN.REKEY=\"" + long_phrase + "\";", "SELECT 1;"], True),
    ]
    for name, database, statements, warned in cases:
        result = run(database, *statements)
        warnings = result.stderr.count("only its first 32 bytes count")
        check(f"warning: {name}", result.returncode == 0 and warnings == (1 if warned else 0),
              f"(status {result.returncode}, stderr {result.stderr!r})")

    # ---- help ----------------------------------------------------------------
    help_text = run("-help").stderr + run("--help").stderr
    for text in ("PRAGMA key=", "PRAGMA rekey=", "PRAGMA hexkey=", "KEY 'PASS PHRASE'",
                 "first 32 bytes"):
        check(f"-help names {text!r}", help_text.count(text) == 2, help_text[-600:])

    # ---- a terminal: line editing and history ------------------------------
    history = os.path.join(work, "history")
    env = dict(os.environ, HOME=work, SQLITE_HISTORY=history, TERM="xterm")
    terminal = Terminal([os.path.join(work, "typed.db")], env)
    prompt = "sqlite> "
    terminal.read_until(prompt)
    terminal.type("PRAGMA key='hidden words';\r")
    terminal.read_until(prompt)
    terminal.type("SELECT 40+2 AS answer;\r")
    check("a typed statement runs", "42" in terminal.read_until(prompt))
    # The up arrow recalls the last statement; Return runs it again. Then a
    # number is mended with the cursor: "SELECT 71;", two steps left, "6".
    terminal.type("\x1b[A\r")
    check("the up arrow recalls the last statement", "42" in terminal.read_until(prompt))
    terminal.type("SELECT 71;\x1b[D\x1b[D6\r")
    check("the cursor keys edit the line", "761" in terminal.read_until(prompt))
    terminal.type(".quit\r")
    status = terminal.wait()
    check("the session ends normally", status == 0, f"(status {status})")
    text = open(history, encoding="utf-8", errors="replace").read() if os.path.exists(history) else ""
    check("the history keeps the statements", "40+2" in text, repr(text))
    check("the history keeps no key", "hidden" not in text and "key" not in text.lower(), repr(text))

    # ---- the history judges statements, not lines ------------------------
    # A key on a continuation line stays out with the whole statement; the
    # statements around it are kept (each case a fresh history file).
    split_cases = [
        # (name, lines typed, secret that must stay out, text that must stay)
        ("key on the next line", ["PRAGMA key=", "'split secret';"], "split secret", "before"),
        ("key after a comment line", ["PRAGMA", "-- what follows", "hexkey = '0123abcd';"],
         "0123abcd", "before"),
        ("ATTACH with its key below",
         ["ATTACH '" + os.path.join(work, "other.db") + "' AS o", "KEY", "'attached secret';"],
         "attached secret", "before"),
        ("quoted text over two lines", ["SELECT 'multi", "line';"], None, "line';"),
    ]
    for name, lines, secret, kept in split_cases:
        history = os.path.join(work, "history-split")
        if os.path.exists(history):
            os.remove(history)
        env = dict(os.environ, HOME=work, SQLITE_HISTORY=history, TERM="xterm")
        terminal = Terminal([os.path.join(work, "split.db")], env)
        terminal.read_until(prompt)
        terminal.type("SELECT 'before';\r")
        terminal.read_until(prompt)
        for line in lines:
            terminal.type(line + "\r")
            terminal.read_until("> ")
        terminal.type("SELECT 'after';\r")
        terminal.read_until("after")
        terminal.type(".quit\r")
        terminal.wait()
        text = open(history, encoding="utf-8", errors="replace").read() if os.path.exists(history) else ""
        check(f"history, {name}: the statements around it stay",
              "before" in text and "after" in text and kept in text, repr(text))
        if secret is not None:
            check(f"history, {name}: no line of it", secret not in text and "key" not in text.lower(),
                  repr(text))

    # ---- .backup and .save of an encrypted database --------------------------
    secret_db = os.path.join(work, "backup-source.db")
    run(secret_db, "PRAGMA key='backup key';", "CREATE TABLE t(x);", "INSERT INTO t VALUES ('row');")
    plain_db = os.path.join(work, "backup-plain.db")
    run(plain_db, "CREATE TABLE t(x);")
    backup_cases = [
        # (name, database, statements, warned)
        (".backup of an encrypted database", secret_db, ["PRAGMA key='backup key';"], ".backup", True),
        (".save of an encrypted database", secret_db, ["PRAGMA key='backup key';"], ".save", True),
        (".backup of a plain database", plain_db, [], ".backup", False),
    ]
    for name, database, statements, command, warned in backup_cases:
        copy = os.path.join(work, "copy.db")
        if os.path.exists(copy):
            os.remove(copy)
        result = run(database, *statements, f"{command} '{copy}'")
        warning = result.stderr.count("is written in plain text")
        check(f"{name}: {'a warning' if warned else 'no warning'}",
              result.returncode == 0 and warning == (1 if warned else 0) and os.path.exists(copy),
              f"(status {result.returncode}, stderr {result.stderr!r})")
        if warned:
            check(f"{name}: the warning names VACUUM INTO", "VACUUM INTO" in result.stderr,
                  result.stderr)
    vacuumed = os.path.join(work, "vacuumed.db")
    result = run(secret_db, "PRAGMA key='backup key';", f"VACUUM INTO '{vacuumed}';")
    check("VACUUM INTO of an encrypted database: no warning",
          result.returncode == 0 and "plain text" not in result.stderr, result.stderr)

    # ---- .recover of an encrypted database whose log holds frames -------------
    logged = os.path.join(work, "logged.db")
    writer = subprocess.Popen([shell, logged], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    writer.stdin.write("PRAGMA key='recover key'; PRAGMA journal_mode=WAL;"
                       " PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                       " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                       " WHERE i < 50) INSERT INTO t SELECT 'logged-row-' || i FROM n;"
                       " SELECT 'written';\n")
    writer.stdin.flush()
    written = writer.stdout.readline().strip()
    while written and written != "written":
        written = writer.stdout.readline().strip()
    os.kill(writer.pid, signal.SIGKILL)
    writer.wait()
    log_size = os.path.getsize(logged + "-wal") if os.path.exists(logged + "-wal") else 0
    check(".recover: the killed writer left its frames in the log", log_size > 0, str(log_size))
    result = run(logged, "PRAGMA key='recover key';", ".recover")
    recovered = sum(f"'logged-row-{i}'" in result.stdout for i in range(1, 51))
    check(".recover of an encrypted database with frames in its log",
          result.returncode == 0 and recovered == 50 and "not a database" not in result.stderr,
          f"(status {result.returncode}, {recovered} rows, stderr {result.stderr!r})")

sys.exit(1 if failures else 0)
