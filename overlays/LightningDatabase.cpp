/*
 * Keeps batches of lightning flashes in two SQLite tables and builds every statement for them as
 * text, with numbers formatted by SqlInteger and SqlReal. A filling program calls AddDataSet
 * first, copies the ID it gets back into its flashes, hands those to AddFlashes and ends with
 * SetDataSetComplete. Readers poll with HasNewCompleteDataSet or IsCompleteUpTo, then load a time
 * window through ReadFlashes. The tables are tied together only by LightningDataSetID, with no
 * foreign key, so the deleting methods clear both tables themselves.
 */
#include "overlays/LightningDatabase.h"

#include "platform/base/TimeFormat.h"

namespace {

// ReadFlashes and ReadDataSet select * and read columns by position, so the column order here must
// match their indexes. IF NOT EXISTS leaves a table that is already in the file as it is, so a
// column added here does not reach older files.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS LightningDataSets (LightningDataSetID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "StartTime INTEGER DEFAULT 0, EndTime INTEGER DEFAULT 0, Satellite INTEGER DEFAULT 0, Source TEXT NOT NULL, "
    "Complete INTEGER DEFAULT 0, Added INTEGER DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS LightningDataSetTimeIndex ON LightningDataSets (StartTime, EndTime, Complete, "
    "Added)",
    "CREATE TABLE IF NOT EXISTS LightningFlashes (LightningFlashID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "LightningDataSetID INTEGER DEFAULT 0, Time INTEGER DEFAULT 0, TimeFraction REAL Default 0.0, Duration REAL "
    "DEFAULT 0.0, Latitude REAL DEFAULT 0.0, Longitude REAL DEFAULT 0.0)",
    "CREATE INDEX IF NOT EXISTS LightningFlashDataSetIndex ON LightningFlashes (LightningDataSetID)",
    "CREATE INDEX IF NOT EXISTS LightningFlashTimeIndex ON LightningFlashes (Time)",
};

} // namespace

bool CLightningDatabase::CreateSchema()
{
    for (const char* sql : kSchema)
        if (!Execute(sql, nullptr))
            return false;
    return true;
}

// A data set that ends exactly at before is kept. The flashes go by their missing owner, not by
// their own time, so the data sets must be deleted first; flashes left over from a purge that
// failed halfway are removed by the next one.
bool CLightningDatabase::PurgeBefore(int64_t before)
{
    if (!IsOpen())
        return false;
    if (!Execute("DELETE FROM LightningDataSets WHERE EndTime<" + SqlInteger(before), nullptr))
        return false;
    return Execute("DELETE FROM LightningFlashes WHERE NOT EXISTS(SELECT 1 FROM LightningDataSets WHERE "
                   "LightningDataSetID=LightningFlashes.LightningDataSetID)",
                   nullptr);
}

bool CLightningDatabase::ReadFlashes(int64_t start, int64_t end, CLightningFlashList* flashes,
                                     CLightningDataSetMap* dataSets)
{
    if (!flashes)
        return false;
    // Both outputs are emptied before the open check, so a call on a closed database leaves no
    // results of an earlier window behind.
    flashes->clear();
    if (dataSets)
        dataSets->clear();
    if (!IsOpen())
        return false;
    const std::string seconds = SqlInteger(kThinningSeconds);
    const std::string cells = SqlInteger(kThinningCellsPerDegree);
    // Time/5 is an integer division, so times 100 to 104 share group 20 and 105 starts group 21.
    // The casts drop the fraction: latitudes 10.25 and 10.35 both give 51, while 10.45 gives 52.
    // SQLite chooses which row of a group supplies the columns.
    const std::string sql = "SELECT * FROM LightningFlashes WHERE (Time BETWEEN " + SqlInteger(start) + " AND " +
                            SqlInteger(end) + ") GROUP BY CAST(Time/" + seconds + " AS INTEGER), CAST(Latitude*" +
                            cells + " AS INTEGER), CAST(Longitude*" + cells +
                            " AS INTEGER) ORDER BY Time, LightningFlashID";
    HSTATEMENT statement = nullptr;
    if (!Execute(sql, &statement))
        return false;
    // Success without a statement means that no row matched, which is a valid empty answer.
    if (!statement)
        return true;
    bool ok = true;
    // Execute has already stepped to the first row, so the columns are read before Step is called.
    for (;;) {
        TLightningFlash flash;
        flash.LightningFlashID = GetColumnInt64(statement, 0);
        flash.LightningDataSetID = GetColumnInt64(statement, 1);
        flash.Time = GetColumnInt64(statement, 2);
        flash.TimeFraction = GetColumnDouble(statement, 3);
        flash.Duration = GetColumnDouble(statement, 4);
        flash.Latitude = GetColumnDouble(statement, 5);
        flash.Longitude = GetColumnDouble(statement, 6);
        flashes->push_back(flash);
        // Each data set is looked up once, at its first flash. A flash whose data set cannot be
        // read ends the walk and makes the whole call fail, though the flashes read so far stay in
        // the list.
        if (dataSets && !dataSets->count(flash.LightningDataSetID)) {
            TLightningDataSet record;
            if (ReadDataSet(flash.LightningDataSetID, &record))
                dataSets->emplace(flash.LightningDataSetID, record);
            else
                ok = false;
        }
        bool done = false;
        if (!ok || !Step(statement, &done)) {
            ok = false;
            break;
        }
        if (done)
            break;
    }
    // FinalizeStatement stands first so that it also runs when ok is false; the other way round, a
    // failed walk would leak the statement.
    return FinalizeStatement(statement) && ok;
}

bool CLightningDatabase::ReadDataSet(int64_t id, TLightningDataSet* dataSet)
{
    if (!dataSet || !IsOpen())
        return false;
    HSTATEMENT statement = nullptr;
    // An unknown ID yields no statement and so answers false, just as a failed query does.
    if (!Execute("SELECT * FROM LightningDataSets WHERE LightningDataSetID=" + SqlInteger(id) + " LIMIT 1",
                 &statement) ||
        !statement)
        return false;
    dataSet->LightningDataSetID = GetColumnInt64(statement, 0);
    dataSet->StartTime = GetColumnInt64(statement, 1);
    dataSet->EndTime = GetColumnInt64(statement, 2);
    dataSet->Satellite = GetColumnInt(statement, 3);
    dataSet->Source = GetColumnText(statement, 4);
    dataSet->Complete = GetColumnInt(statement, 5) != 0;
    dataSet->Added = GetColumnInt64(statement, 6);
    return FinalizeStatement(statement);
}

// Answers whether the query has at least one row. A closed database or a failed query also gives
// false, so callers cannot tell an error from "none".
bool CLightningDatabase::FindAny(const std::string& sql)
{
    if (!IsOpen())
        return false;
    HSTATEMENT statement = nullptr;
    if (!Execute(sql, &statement) || !statement)
        return false;
    FinalizeStatement(statement);
    return true;
}

bool CLightningDatabase::HasNewCompleteDataSet(int64_t changedSince, int64_t start, int64_t end)
{
    // Two spans overlap when each ends no earlier than the other starts: a set from 100 to 200
    // meets a window from 150 to 300 because 200>=150 and 100<=300. Merely touching ends count
    // too.
    return FindAny("SELECT LightningDataSetID FROM LightningDataSets WHERE EndTime>=" + SqlInteger(start) +
                   " AND StartTime<=" + SqlInteger(end) + " AND Complete!=0 AND Added>=" + SqlInteger(changedSince) +
                   " LIMIT 1");
}

bool CLightningDatabase::IsCompleteUpTo(int64_t end)
{
    return FindAny("SELECT LightningDataSetID FROM LightningDataSets WHERE EndTime>=" + SqlInteger(end) +
                   " AND Complete!=0 LIMIT 1");
}

bool CLightningDatabase::AddDataSet(TLightningDataSet* dataSet)
{
    if (!dataSet || !IsOpen())
        return false;
    // Added and the ID are written back into the caller's record. Its Complete field is not
    // stored: the row starts with the column's default of 0 and stays invisible to the two polling
    // queries until SetDataSetComplete.
    dataSet->Added = plat::NowUTC();
    // The source name is bound, not written into the SQL text, so a quote in it
    // can neither break the statement nor change what it does.
    if (!ExecuteWithText("INSERT INTO LightningDataSets (StartTime, EndTime, Satellite, Source, Added) VALUES (" +
                             SqlInteger(dataSet->StartTime) + ", " + SqlInteger(dataSet->EndTime) + ", " +
                             SqlInteger(dataSet->Satellite) + ", ?1, " + SqlInteger(dataSet->Added) + ")",
                         dataSet->Source))
        return false;
    dataSet->LightningDataSetID = GetLastInsertID();
    return dataSet->LightningDataSetID > 0;
}

bool CLightningDatabase::AddFlashes(const CLightningFlashList* flashes)
{
    if (!flashes)
        return false;
    if (flashes->empty())
        return true;
    if (!IsOpen())
        return false;
    // All flashes go into one INSERT, as "(7, 100, ...), (7, 101, ...)", so SQLite stores either
    // the whole list or nothing.
    std::string sql = "INSERT INTO LightningFlashes (LightningDataSetID, Time, TimeFraction, Duration, Latitude, "
                      "Longitude) VALUES ";
    bool first = true;
    for (const auto& flash : *flashes) {
        const double reals[] = {flash.TimeFraction, flash.Duration, flash.Latitude, flash.Longitude};
        std::string group = (first ? "(" : ", (") + SqlInteger(flash.LightningDataSetID) + ", " +
                            SqlInteger(flash.Time);
        for (double value : reals) {
            const std::string text = SqlReal(value);
            // SqlReal gives an empty text for a value it cannot write as a number. Nothing has
            // been executed yet, so the refusal leaves the table untouched.
            if (text.empty()) {
                m_lastError = "A flash holds a value that is not a number";
                return false;
            }
            group += ", " + text;
        }
        sql += group + ")";
        first = false;
    }
    return Execute(sql, nullptr);
}

bool CLightningDatabase::SetDataSetComplete(int64_t id)
{
    if (id <= 0 || !IsOpen())
        return false;
    // Added is stamped again because pollers compare it with changedSince: a set added at 1000 and
    // completed at 1300 is found by a reader asking for changes since 1200. An ID that matches no
    // row still counts as success.
    return Execute("UPDATE LightningDataSets SET Complete=1, Added=" + SqlInteger(plat::NowUTC()) +
                       " WHERE LightningDataSetID=" + SqlInteger(id),
                   nullptr);
}

bool CLightningDatabase::DeleteDataSet(int64_t id)
{
    if (!IsOpen())
        return false;
    // The flashes go first, so if the second statement fails the data set's row is still there and
    // the call can be repeated with the same ID.
    if (!Execute("DELETE FROM LightningFlashes WHERE LightningDataSetID=" + SqlInteger(id), nullptr))
        return false;
    return Execute("DELETE FROM LightningDataSets WHERE LightningDataSetID=" + SqlInteger(id), nullptr);
}
