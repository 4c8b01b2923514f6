-- Sample contents of t_DataTypeInfo for PostgreSQL: the product's data type codes mapped to
-- PostgreSQL's type declarations. Load it into the empty table that the store's schema
-- creates (for instance: psql -f postgresql-datatypes.sql).
--
-- The codes, actual types and bind types in this sample are the numbers of ADO's data
-- types (3 integer, 5 double, 131 numeric, 200 varchar, 205 long binary, ...); a product
-- installation brings its own. FMaxPrecision NULL: the name is used as it stands.
-- FMaxScale NULL: no scale in the name. FActualSize NULL: the precision is the size.

INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (2, 'SMALLINT', NULL, NULL, NULL, 2, 2, 2);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (3, 'INTEGER', NULL, NULL, NULL, 3, 3, 4);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (5, 'DOUBLE PRECISION', NULL, NULL, NULL, 5, 5, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (6, 'NUMERIC()', 19, 4, 4, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (7, 'DATE', NULL, NULL, NULL, 133, 133, 4);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (11, 'BOOLEAN', NULL, NULL, NULL, 11, 11, 1);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (14, 'NUMERIC()', 1000, 0, 1000, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (20, 'BIGINT', NULL, NULL, NULL, 20, 20, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (129, 'CHAR()', 10485760, NULL, NULL, 129, 200, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (131, 'NUMERIC()', 1000, 0, 1000, 131, 5, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (135, 'TIMESTAMP() WITHOUT TIME ZONE', 6, NULL, NULL, 135, 135, 8);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (200, 'VARCHAR()', 10485760, NULL, NULL, 200, 200, NULL);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (201, 'TEXT', NULL, NULL, NULL, 201, 201, 1073741823);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (204, 'BYTEA', NULL, NULL, NULL, 204, 204, 8000);
INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize) VALUES (205, 'BYTEA', NULL, NULL, NULL, 205, 205, 1073741823);
