// Small product databases for tests, written through the project's engine.
#pragma once

#include <sqlite3.h>

#include <string>

// The product tables the unlocker reads, kProductSchema (plain columns, no
// keys, so tests can store duplicates and NULLs as the product's files may
// hold them).
#include "CZelUnlockerCtrl/ProductSchema.h"

// Runs `sql` on the database file at `path` (created when missing); fails the
// current test with the engine's message when it does not run.
void ExecSql(const std::string& path, const std::string& sql);

// Answers the first column of the first row of `sql` as text ("" when none).
std::string QueryText(const std::string& path, const std::string& sql);
long long QueryInt(const std::string& path, const std::string& sql);

// Creates the product schema at `path`, then runs `rows` (inserts).
void MakeProductDb(const std::string& path, const std::string& rows = "");

// Rows enough to spread Locks and LoggedUsers over dozens of pages each.
extern const char kManyRows[];

// Overwrites one leaf page of `table`, from the middle of its pages, with
// bytes no page holds: reading the table fails part-way with "database disk
// image is malformed".
void DamageLeafPage(const std::string& path, const std::string& table);
