-- ERP database newcrm: the tables and server functions that 筒芯管家 reads and writes,
-- plus the ERP-side tables it reads (process sheets, start plans, configuration lists).
-- Loaded into an existing, empty database by `erp.sh load`; it names no database itself so
-- that a test can load it under another name.
--
-- Collation: the server default utf8mb4_general_ci. Tube codes and batch numbers therefore
-- compare without regard to letter case ("AB12" and "ab12" are one catalogue key), which is
-- how the plant's staff type them; the program does its exact comparisons itself.

SET NAMES utf8mb4;
SET foreign_key_checks = 0;

CREATE TABLE yt_paper_tube (
  pt_id           INT UNSIGNED      NOT NULL AUTO_INCREMENT,
  pt_code         VARCHAR(30)       NOT NULL,
  pt_spec         VARCHAR(30)       NOT NULL DEFAULT '',
  pt_weight       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  left_deviation  SMALLINT          NOT NULL DEFAULT 0,
  right_deviation SMALLINT          NOT NULL DEFAULT 0,
  PRIMARY KEY (pt_id),
  UNIQUE KEY uk_paper_tube_code (pt_code)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '纸管';

-- One assignment of tubes to a batch per day; a second update on the same day replaces it.
CREATE TABLE yt_paper_tube_usage (
  cy_no          VARCHAR(30)       NOT NULL,
  apply_date     DATE              NOT NULL,
  double_covered TINYINT(1)        NOT NULL DEFAULT 0,
  pt_code_s      VARCHAR(30)       NULL,
  pt_weight_s    SMALLINT UNSIGNED NULL,
  pt_code_z      VARCHAR(30)       NULL,
  pt_weight_z    SMALLINT UNSIGNED NULL,
  rec_time       DATETIME          NULL,
  PRIMARY KEY (cy_no, apply_date),
  KEY ix_usage_code_s (pt_code_s),
  KEY ix_usage_code_z (pt_code_z)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '纸管使用记录';

-- Rewound batches, as the plant's table is known to hold them: the batch number is the key (no
-- column of its own identifies a row). The page edits rows one by one and may post a new row
-- before every field is filled, so everything but the batch number may be NULL.
CREATE TABLE yt_rewind_cy_info (
  cy_no          VARCHAR(30)       NOT NULL,
  cy_spec        VARCHAR(20)       NULL,
  nylon_attr     VARCHAR(50)       NULL,
  double_covered SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  pt_code_s      VARCHAR(30)       NULL,
  pt_weight_s    SMALLINT UNSIGNED NULL,
  pt_code_z      VARCHAR(30)       NULL,
  pt_weight_z    SMALLINT UNSIGNED NULL,
  ori_cy_no      VARCHAR(4096)     NULL,
  PRIMARY KEY (cy_no)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '倒筒批号';

-- Privilege names that the ERP's administration assigns to users, per module.
CREATE TABLE yt_sys_priv (
  module_name    VARCHAR(50)  NOT NULL,
  disp_ord       INT          NOT NULL,
  priv_name      VARCHAR(100) NOT NULL,
  full_priv_name VARCHAR(200) NOT NULL,
  PRIMARY KEY (module_name, disp_ord)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '系统权限';

-- Process sheets. The ERP may hold one batch number on more than one sheet, so batch_num is
-- indexed but not unique.
CREATE TABLE ct_technology (
  id              INT          NOT NULL AUTO_INCREMENT,
  batch_num       VARCHAR(30)  NOT NULL,
  spec            VARCHAR(100) NOT NULL DEFAULT '',
  parameters_json TEXT         NULL COMMENT 'JSON object keyed by parameter code',
  customer        VARCHAR(60)  NULL,
  created_by      VARCHAR(30)  NULL,
  create_time     DATETIME     NULL,
  update_time     DATETIME     NULL,
  PRIMARY KEY (id),
  KEY ix_technology_batch_num (batch_num)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '包覆工艺单';

CREATE TABLE ct_plan (
  id          INT         NOT NULL AUTO_INCREMENT,
  date_time   DATE        NOT NULL,
  plan_no     VARCHAR(30) NULL,
  workshop    VARCHAR(30) NULL,
  remark      VARCHAR(200) NULL,
  create_time DATETIME    NULL,
  PRIMARY KEY (id),
  KEY ix_plan_date (date_time)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '开机计划';

CREATE TABLE ct_plan_detail (
  id                         INT         NOT NULL AUTO_INCREMENT,
  plan_id                    INT         NOT NULL,
  plan_action_technology_id  INT         NOT NULL,
  machine_no                 VARCHAR(20) NULL,
  spindles                   INT         NULL,
  PRIMARY KEY (id),
  KEY ix_plan_detail_plan (plan_id),
  KEY ix_plan_detail_technology (plan_action_technology_id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '开机计划明细';

-- Named lists of the ERP's configuration (category = list name, code = stored value).
CREATE TABLE ct_config_item (
  id           INT          NOT NULL AUTO_INCREMENT,
  category     VARCHAR(30)  NOT NULL,
  code         VARCHAR(20)  NOT NULL,
  display_text VARCHAR(100) NOT NULL,
  disp_ord     INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY uk_config_item (category, code)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '配置项';

SET foreign_key_checks = 1;

DELIMITER //

-- fnJsonValue and its helpers use no JSON function of the server, which MySQL 5.6 lacks, so that
-- the same script sets up a 5.6 server. The parameters carry utf8mb4 explicitly: without it a 4-byte
-- character anywhere in the JSON fails the call with error 1366.

-- The number written by four hexadecimal digits at position p, NULL when they are not there.
CREATE FUNCTION fnJsonHex4(json_text TEXT CHARSET utf8mb4, p INT)
  RETURNS INT
  DETERMINISTIC
  NO SQL
BEGIN
  DECLARE h VARCHAR(4) CHARSET utf8mb4 DEFAULT SUBSTRING(json_text, p, 4);
  IF CHAR_LENGTH(h) < 4 OR NOT (h REGEXP '^[0-9A-Fa-f]{4}$') THEN
    RETURN NULL;
  END IF;
  RETURN CONV(h, 16, 10);
END//

-- The text a JSON string stands for, given what stands between its quotes; NULL for an escape that
-- JSON does not know or a \u escape that is no character.
CREATE FUNCTION fnJsonUnescape(raw TEXT CHARSET utf8mb4)
  RETURNS TEXT CHARSET utf8mb4
  DETERMINISTIC
  NO SQL
BEGIN
  DECLARE result TEXT CHARSET utf8mb4 DEFAULT '';
  DECLARE bs VARCHAR(1) CHARSET utf8mb4 DEFAULT CHAR(92 USING utf8mb4);
  DECLARE p INT DEFAULT 1;
  DECLARE q INT;
  DECLARE e INT;
  DECLARE cp INT;
  DECLARE lo INT;
  IF raw IS NULL OR LOCATE(bs, raw) = 0 THEN
    RETURN raw;
  END IF;
  LOOP
    SET q = LOCATE(bs, raw, p);
    IF q = 0 THEN
      RETURN CONCAT(result, SUBSTRING(raw, p));
    END IF;
    SET result = CONCAT(result, SUBSTRING(raw, p, q - p));
    SET e = ORD(SUBSTRING(raw, q + 1, 1));
    SET p = q + 2;
    IF e = 34 OR e = 47 OR e = 92 THEN
      SET result = CONCAT(result, CHAR(e USING utf8mb4));
    ELSEIF e = 98 THEN
      SET result = CONCAT(result, CHAR(8 USING utf8mb4));
    ELSEIF e = 102 THEN
      SET result = CONCAT(result, CHAR(12 USING utf8mb4));
    ELSEIF e = 110 THEN
      SET result = CONCAT(result, CHAR(10 USING utf8mb4));
    ELSEIF e = 114 THEN
      SET result = CONCAT(result, CHAR(13 USING utf8mb4));
    ELSEIF e = 116 THEN
      SET result = CONCAT(result, CHAR(9 USING utf8mb4));
    ELSEIF e = 117 THEN
      SET cp = fnJsonHex4(raw, p);
      IF cp IS NULL OR cp BETWEEN 56320 AND 57343 THEN
        RETURN NULL;
      END IF;
      SET p = p + 4;
      IF cp BETWEEN 55296 AND 56319 THEN
        -- A high surrogate: the low one follows as a second \u escape.
        IF ORD(SUBSTRING(raw, p, 1)) <> 92 OR ORD(SUBSTRING(raw, p + 1, 1)) <> 117 THEN
          RETURN NULL;
        END IF;
        SET lo = fnJsonHex4(raw, p + 2);
        IF lo IS NULL OR lo NOT BETWEEN 56320 AND 57343 THEN
          RETURN NULL;
        END IF;
        SET cp = 65536 + (cp - 55296) * 1024 + (lo - 56320);
        SET p = p + 6;
      END IF;
      SET result = CONCAT(result, CONVERT(CONVERT(UNHEX(LPAD(HEX(cp), 8, '0')) USING utf32) USING utf8mb4));
    ELSE
      RETURN NULL;
    END IF;
  END LOOP;
END//

-- The value under a top-level key of a JSON object, as text: strings unquoted, other scalars
-- as written, objects and arrays as JSON text. A missing key, a JSON null, a NULL argument or
-- text that is not a JSON object give NULL; of a key given twice the first counts. The text is
-- checked as far as it is read: up to the key's value, or in full when the key is missing;
-- objects and arrays inside the object only for their strings and brackets. Stored procedures
-- run slowly statement by statement, so the work is left to the string functions where it can be.
CREATE FUNCTION fnJsonValue(json_text TEXT CHARSET utf8mb4, json_key VARCHAR(64) CHARSET utf8mb4)
  RETURNS TEXT CHARSET utf8mb4
  DETERMINISTIC
  NO SQL
BEGIN
  DECLARE bs VARCHAR(1) CHARSET utf8mb4 DEFAULT CHAR(92 USING utf8mb4);
  -- json_text with every escaped backslash and escaped quote masked by two dots and every blank
  -- made a space: the positions are those of json_text, and each quote in it opens or ends a string.
  DECLARE m TEXT CHARSET utf8mb4;
  DECLARE p INT DEFAULT 1;
  DECLARE q INT;
  DECLARE c INT;
  DECLARE hit INT;
  DECLARE v TEXT CHARSET utf8mb4;
  DECLARE brackets TEXT CHARSET utf8mb4;
  IF json_text IS NULL OR json_key IS NULL THEN
    RETURN NULL;
  END IF;
  SET m = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(json_text, CONCAT(bs, bs), '..'), CONCAT(bs, '"'), '..'),
                                  CHAR(9 USING utf8mb4), ' '), CHAR(10 USING utf8mb4), ' '), CHAR(13 USING utf8mb4), ' ');
  -- What the ERP writes, an object of keys and plain values without escapes, is read with one
  -- pattern match and a search for the key; anything else is scanned member by member below.
  IF LOCATE(bs, json_text) = 0
     AND BINARY m REGEXP '^ *[{]( *"[^"]*" *: *("[^"]*"|-?(0|[1-9][0-9]*)([.][0-9]+)?([eE][-+]?[0-9]+)?|true|false|null) *(, *"[^"]*" *: *("[^"]*"|-?(0|[1-9][0-9]*)([.][0-9]+)?([eE][-+]?[0-9]+)?|true|false|null) *)*| *)[}] *$' THEN
    SET q = 0;
    LOOP
      SET q = LOCATE(CONCAT('"', json_key, '"') COLLATE utf8mb4_bin, m, q + 1);
      IF q = 0 THEN
        RETURN NULL;
      END IF;
      SET p = q + CHAR_LENGTH(json_key) + 2;
      WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
        SET p = p + 1;
      END WHILE;
      -- A key: a string that starts here (an even number of quotes before it) and a colon after it.
      IF ORD(SUBSTRING(m, p, 1)) = 58
         AND (CHAR_LENGTH(LEFT(m, q - 1)) - CHAR_LENGTH(REPLACE(LEFT(m, q - 1), '"', ''))) % 2 = 0 THEN
        SET p = p + 1;
        WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
          SET p = p + 1;
        END WHILE;
        IF ORD(SUBSTRING(m, p, 1)) = 34 THEN
          RETURN SUBSTRING(json_text, p + 1, LOCATE('"', m, p + 1) - p - 1);
        END IF;
        SET q = p;
        WHILE ORD(SUBSTRING(m, p, 1)) NOT IN (0, 32, 44, 125) DO
          SET p = p + 1;
        END WHILE;
        SET v = SUBSTRING(json_text, q, p - q);
        RETURN IF(BINARY v = 'null', NULL, v);
      END IF;
    END LOOP;
  END IF;
  WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
    SET p = p + 1;
  END WHILE;
  IF ORD(SUBSTRING(m, p, 1)) <> 123 THEN
    RETURN NULL;
  END IF;
  SET p = p + 1;
  WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
    SET p = p + 1;
  END WHILE;
  IF ORD(SUBSTRING(m, p, 1)) = 125 THEN
    SET p = p + 1;
  ELSE
    members: LOOP
      -- "key" : (ORD of the empty text past the end is 0)
      WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
        SET p = p + 1;
      END WHILE;
      SET q = IF(ORD(SUBSTRING(m, p, 1)) = 34, LOCATE('"', m, p + 1), 0);
      IF q = 0 THEN
        RETURN NULL;
      END IF;
      SET v = SUBSTRING(json_text, p + 1, q - p - 1);
      IF LOCATE(bs, v) > 0 THEN
        SET v = fnJsonUnescape(v);
        IF v IS NULL THEN
          RETURN NULL;
        END IF;
      END IF;
      SET hit = BINARY v = BINARY json_key;
      SET p = q + 1;
      WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
        SET p = p + 1;
      END WHILE;
      IF ORD(SUBSTRING(m, p, 1)) <> 58 THEN
        RETURN NULL;
      END IF;
      SET p = p + 1;
      WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
        SET p = p + 1;
      END WHILE;
      -- the value
      SET c = ORD(SUBSTRING(m, p, 1));
      IF c = 34 THEN
        SET q = LOCATE('"', m, p + 1);
        IF q = 0 THEN
          RETURN NULL;
        END IF;
        IF hit THEN
          SET v = SUBSTRING(json_text, p + 1, q - p - 1);
          RETURN IF(LOCATE(bs, v) > 0, fnJsonUnescape(v), v);
        END IF;
        SET p = q + 1;
      ELSEIF c = 123 OR c = 91 THEN
        -- The closing brackets still owed, innermost last ('{' + 2 is '}', '[' + 2 is ']').
        SET q = p, brackets = '';
        nested: LOOP
          SET c = ORD(SUBSTRING(m, p, 1));
          IF c = 0 THEN
            RETURN NULL;
          ELSEIF c = 34 THEN
            SET p = LOCATE('"', m, p + 1);
            IF p = 0 THEN
              RETURN NULL;
            END IF;
          ELSEIF c = 123 OR c = 91 THEN
            SET brackets = CONCAT(brackets, CHAR(c + 2 USING utf8mb4));
          ELSEIF c = 125 OR c = 93 THEN
            IF ORD(RIGHT(brackets, 1)) <> c THEN
              RETURN NULL;
            END IF;
            SET brackets = LEFT(brackets, CHAR_LENGTH(brackets) - 1);
            IF CHAR_LENGTH(brackets) = 0 THEN
              SET p = p + 1;
              LEAVE nested;
            END IF;
          END IF;
          SET p = p + 1;
        END LOOP nested;
        IF hit THEN
          RETURN SUBSTRING(json_text, q, p - q);
        END IF;
      ELSE
        -- A number, true, false or null ends at a blank, a comma or the closing brace.
        SET q = p;
        WHILE ORD(SUBSTRING(m, p, 1)) NOT IN (0, 32, 44, 125) DO
          SET p = p + 1;
        END WHILE;
        SET v = SUBSTRING(json_text, q, p - q);
        IF BINARY v = 'null' THEN
          SET v = NULL;
        ELSEIF NOT (BINARY v = 'true' OR BINARY v = 'false'
                    OR v REGEXP '^-?(0|[1-9][0-9]*)([.][0-9]+)?([eE][-+]?[0-9]+)?$') THEN
          RETURN NULL;
        END IF;
        IF hit THEN
          RETURN v;
        END IF;
      END IF;
      -- , or }
      WHILE ORD(SUBSTRING(m, p, 1)) = 32 DO
        SET p = p + 1;
      END WHILE;
      SET c = ORD(SUBSTRING(m, p, 1));
      SET p = p + 1;
      IF c = 125 THEN
        LEAVE members;
      ELSEIF c <> 44 THEN
        RETURN NULL;
      END IF;
    END LOOP members;
  END IF;
  RETURN NULL;
END//

-- The display text of a code in a named configuration list; NULL for an unknown code. The code
-- is TEXT because callers pass whatever fnJsonValue read, which may be longer than any code.
CREATE FUNCTION fnConfigStr(list_name VARCHAR(64) CHARSET utf8mb4, item_code TEXT CHARSET utf8mb4)
  RETURNS VARCHAR(100) CHARSET utf8mb4
  NOT DETERMINISTIC
  READS SQL DATA
BEGIN
  DECLARE txt VARCHAR(100) CHARSET utf8mb4 DEFAULT NULL;
  IF list_name IS NULL OR item_code IS NULL THEN
    RETURN NULL;
  END IF;
  SELECT display_text INTO txt
    FROM ct_config_item
   WHERE category = list_name AND code = item_code
   LIMIT 1;
  RETURN txt;
END//

DELIMITER ;
