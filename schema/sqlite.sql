-- Report store and catalogue tables of Velmora on SQLite.
-- Names are unquoted; several rows may share a report name, so FName has no key.

CREATE TABLE t_RPT_EISDOC (
  FName VARCHAR(255),
  FBinaryImg BLOB,
  FType VARCHAR(20),
  FChecked INTEGER,
  FPath VARCHAR(255)
);

-- Every conversion looks a report up by name three times (its claim, its read and its
-- write-back), and without an index each look-up reads every row of the table.
CREATE INDEX ix_RPT_EISDOC_FName ON t_RPT_EISDOC (FName);

-- A watcher asks every few seconds for the reports still to convert: the few unconverted
-- rows, found without reading the converted ones.
CREATE INDEX ix_RPT_EISDOC_FChecked ON t_RPT_EISDOC (FChecked);

CREATE TABLE t_Zq_RptGroup (
  FRptGroupName VARCHAR(255),
  FRptStyle INTEGER,
  FAspPage VARCHAR(255)
);

CREATE INDEX ix_Zq_RptGroup_FRptGroupName ON t_Zq_RptGroup (FRptGroupName);

CREATE TABLE t_SupportedProc (
  FProcName VARCHAR(255)
);

CREATE TABLE t_DataTypeInfo (
  FDataType INTEGER,
  FTypeName VARCHAR(128),
  FMaxPrecision INTEGER,
  FMinScale INTEGER,
  FMaxScale INTEGER,
  FActualType INTEGER,
  FBindType INTEGER,
  FActualSize INTEGER
);

-- Velmora's own: the watchers of this store, each keeping its heartbeat here (velmora
-- status reads them; a watch makes it in a store made before it, hence IF NOT EXISTS).
-- Times are the server's, in seconds since the epoch.
CREATE TABLE IF NOT EXISTS t_VelmoraWatchers (
  FHost VARCHAR(255),
  FPid INTEGER,
  FSince BIGINT,
  FHeartbeat BIGINT,
  FInterval INTEGER,
  FPageFolder VARCHAR(1024),
  FFolderId VARCHAR(64),
  FConverting INTEGER,
  FFailed INTEGER,
  FOldestWaiting INTEGER
);
