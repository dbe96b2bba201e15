-- The database velqreg works on: QXSYSTEM with the terminal rows
-- (QXS1140TRM, updated by every run) and the locations (QXS113STO, read by
-- mode *STO). Load it once as the server's administrator:
--
--   mariadb -u root < /usr/share/velqreg/schema.sql
--
-- It only creates what is missing, so loading it again changes nothing.
-- Texts are Latin-1, as velqreg sends and reads them.
CREATE DATABASE IF NOT EXISTS QXSYSTEM CHARACTER SET latin1 COLLATE latin1_swedish_ci;
USE QXSYSTEM;

-- One row per terminal: the state of the latest transfer to it. velqreg
-- only updates rows; a terminal without a row gets no record (and
-- "velqlogin check --terminal NAME" reports it).
CREATE TABLE IF NOT EXISTS QXS1140TRM (
  TrmNam VARCHAR(255) NOT NULL,  -- terminal host name or dotted address: velqreg's TERMINAL argument
  TrmDtd CHAR(14) NULL,          -- time of the latest change, yyyymmddhhmmss, local time
  TrmDbe VARCHAR(50) NULL,       -- user who started the transfer (velqreg's USER argument)
  TrmDnm VARCHAR(40) NULL,       -- kind of transfer ("Registry")
  TrmDtp SMALLINT NULL,          -- number of the kind of transfer (40)
  TrmDst INT NULL,               -- NULL after a clean transfer, else an error number or reply code
  TrmDpg SMALLINT NULL,          -- progress in percent
  TrmDac SMALLINT NULL,          -- 1 while a transfer is active, 0 after it
  PRIMARY KEY (TrmNam)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Locations; those with status 4 or 8 are not sent to the terminals. The
-- number is text: mode *STO orders by it as text ('10' before '9') and
-- sends its last five characters.
CREATE TABLE IF NOT EXISTS QXS113STO (
  StoNum VARCHAR(40) NULL,       -- location number
  StoSta INT NULL                -- location status; NULL counts as active
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Example: a terminal row (one per terminal, named as velqreg is called)
-- and two locations.
--
--   INSERT INTO QXSYSTEM.QXS1140TRM (TrmNam, TrmDac) VALUES ('10.1.2.30', 0);
--   INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ('4711', 1), ('4712', NULL);
--
-- Example: the database user velqreg logs in as, with the privileges it
-- needs and no others. The UPDATE of a terminal row reads TrmNam in its
-- WHERE clause, which needs SELECT on that column; velqfleet judges each
-- run by the row's TrmDst and TrmDac, read after the run, which needs
-- SELECT on those two. Mode *GEN also needs SELECT on whatever the
-- statement of its settings file reads (the example settings file reads
-- only TrmNam).
--
--   CREATE USER 'velqreg'@'10.1.2.%' IDENTIFIED BY 'a password of its own';
--   GRANT SELECT ON QXSYSTEM.QXS113STO TO 'velqreg'@'10.1.2.%';
--   GRANT SELECT (TrmNam, TrmDst, TrmDac),
--     UPDATE (TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac)
--     ON QXSYSTEM.QXS1140TRM TO 'velqreg'@'10.1.2.%';
