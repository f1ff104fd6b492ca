#!/usr/bin/env python3
"""Makes a benchmark database: the users table with one known user and the
activities table with a chosen number of rows.

    python3 bench/fixture.py PATH ROWS

The file is written anew (an existing one is replaced). It stays in the
default rollback-journal mode on purpose: an exclusive lock taken by another
process then blocks the service's readers, which the blocked-database step
relies on.
"""
import os
import sqlite3
import sys

USER = ("alice", "wonderland", "u-1", "admin")


def make(path, rows):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    for suffix in ("", "-journal", "-wal", "-shm"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass
    db = sqlite3.connect(path)
    db.executescript(
        """
        CREATE TABLE users (name TEXT NOT NULL, password TEXT NOT NULL,
                            uid TEXT NOT NULL, role TEXT NOT NULL);
        CREATE INDEX users_name ON users(name);
        CREATE TABLE activities (tid TEXT NOT NULL, name TEXT NOT NULL,
                                 points INTEGER NOT NULL);
        """
    )
    db.execute("INSERT INTO users VALUES (?, ?, ?, ?)", USER)
    db.executemany(
        "INSERT INTO users VALUES (?, ?, ?, ?)",
        ((f"user{i}", f"secret{i}", f"u-{i + 2}", "member") for i in range(99)),
    )
    # Rows of a realistic, even size so that the cost per row is comparable
    # between tables of different lengths.
    db.executemany(
        "INSERT INTO activities VALUES (?, ?, ?)",
        ((f"t-{i:06d}", f"Activity number {i:06d} of the plan", i % 1000) for i in range(rows)),
    )
    db.commit()
    db.close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: fixture.py PATH ROWS")
    make(sys.argv[1], int(sys.argv[2]))


if __name__ == "__main__":
    main()
