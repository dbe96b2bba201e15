-- Demo data for scripts/demo, loaded after share/velqreg/schema.sql into the demo's
-- private server. Kept ASCII: Latin-1 texts are written as _latin1 X'..'.
USE QXSYSTEM;

-- Terminal rows: the simulator on this machine, a name that does not
-- resolve, and one terminal the demo leaves alone.
INSERT INTO QXS1140TRM (TrmNam, TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac) VALUES
  ('127.0.0.1',                '20240105073000', 'install', 'Registry', 40, NULL,  100, 0),
  ('no-such-terminal.invalid', '20240105073500', 'install', 'Registry', 40, NULL,  100, 0),
  ('terminal-lager-2',         '20240102120000', 'install', 'Registry', 40, 10061,   0, 0);

-- Locations: status 4 and 8 are left out, NULL counts as active. Only the
-- last five characters of a number are sent; a number of exactly 0 is not.
INSERT INTO QXS113STO (StoNum, StoSta) VALUES
  ('1001',   1),     -- active
  ('1002',   NULL),  -- active (no status)
  ('1003',   4),     -- left out (status 4)
  ('1004',   8),     -- left out (status 8)
  ('1001',   1),     -- duplicate: sent once
  ('0',      1),     -- location 0: never sent
  ('204711', 2),     -- six digits: sent as 04711
  ('3100',   0);     -- active

-- General settings, one row per terminal; the *GEN statement of the
-- settings file picks the row of the terminal it runs for ($parm01).
CREATE TABLE IF NOT EXISTS QXSDEMOGEN (
  GenTrm VARCHAR(255) NOT NULL,  -- terminal name
  GenLng VARCHAR(10) NULL,       -- display language
  GenVol INT NULL,               -- beeper volume
  GenTxt VARCHAR(40) NULL,       -- greeting on the display
  GenClk VARCHAR(10) NULL,       -- clock format
  PRIMARY KEY (GenTrm)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

INSERT INTO QXSDEMOGEN (GenTrm, GenLng, GenVol, GenTxt, GenClk) VALUES
  -- "Gruess Gott" with u-umlaut and sharp s, as Latin-1 bytes
  ('127.0.0.1',        'de', 7, _latin1 X'4772FCDF20476F7474', '24h'),
  ('terminal-lager-2', 'en', 3, 'Welcome',                     '12h');

-- The demo's account has the grants schema.sql shows; the statement of the
-- demo's settings file also reads this table, so it may (as a site grants
-- what its own settings statement reads).
GRANT SELECT ON QXSYSTEM.QXSDEMOGEN TO 'velq'@'127.0.0.1', 'velq'@'localhost';
