-- Sample contents of t_DataTypeInfo for SQLite: the product's data type codes mapped to
-- the type declarations SQLite understands. Load it into the empty table that the store's
-- schema creates (for instance: sqlite3 reports.db < sqlite-datatypes.sql).
--
-- The codes, actual types and bind types in this sample are the numbers of ADO's data
-- types (3 integer, 5 double, 131 numeric, 200 varchar, 205 long binary, ...); a product
-- installation brings its own. FMaxPrecision NULL: the name is used as it stands.
-- FMaxScale NULL: no scale in the name. FActualSize NULL: the precision is the size.

INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (2, 'INTEGER', NULL, NULL, NULL, 20, 20, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (3, 'INTEGER', NULL, NULL, NULL, 20, 20, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (5, 'REAL', NULL, NULL, NULL, 5, 5, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (6, 'NUMERIC()', 19, 4, 4, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (7, 'TEXT', NULL, NULL, NULL, 200, 200, 10);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (11, 'INTEGER', NULL, NULL, NULL, 20, 11, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (14, 'NUMERIC()', 38, 0, 38, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (20, 'INTEGER', NULL, NULL, NULL, 20, 20, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (129, 'CHAR()', 8000, NULL, NULL, 200, 200, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (131, 'NUMERIC()', 38, 0, 38, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (135, 'TEXT', NULL, NULL, NULL, 200, 200, 23);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (200, 'VARCHAR()', 8000, NULL, NULL, 200, 200, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (201, 'TEXT', NULL, NULL, NULL, 201, 201, 1073741823);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (204, 'BLOB', NULL, NULL, NULL, 204, 204, 8000);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (205, 'BLOB', NULL, NULL, NULL, 205, 205, 1073741823);
