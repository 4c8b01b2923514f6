-- Report store and catalogue tables of Velmora on PostgreSQL (unquoted names fold to lower case).
-- Names are unquoted; several rows may share a report name, so FName has no key.

CREATE TABLE t_RPT_EISDOC (
  FName VARCHAR(255),
  FBinaryImg BYTEA,
  FType VARCHAR(20),
  FChecked INTEGER,
  FPath VARCHAR(255)
);

CREATE TABLE t_Zq_RptGroup (
  FRptGroupName VARCHAR(255),
  FRptStyle INTEGER,
  FAspPage VARCHAR(255)
);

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
