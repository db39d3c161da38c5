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

-- Rewound batches. The page edits rows one by one and may post a new row before every field
-- is filled, so everything but the batch number may be NULL.
CREATE TABLE yt_rewind_cy_info (
  id             INT UNSIGNED      NOT NULL AUTO_INCREMENT,
  cy_no          VARCHAR(30)       NOT NULL,
  cy_spec        VARCHAR(20)       NULL,
  nylon_attr     VARCHAR(50)       NULL,
  double_covered SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  pt_code_s      VARCHAR(30)       NULL,
  pt_weight_s    SMALLINT UNSIGNED NULL,
  pt_code_z      VARCHAR(30)       NULL,
  pt_weight_z    SMALLINT UNSIGNED NULL,
  ori_cy_no      VARCHAR(4096)     NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_rewind_cy_no (cy_no)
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

-- The value under a top-level key of a JSON object, as text: strings unquoted, other scalars
-- as written, objects and arrays as JSON text. A missing key, a JSON null, a NULL argument or
-- text that is not valid JSON give NULL. The parameters carry utf8mb4 explicitly: without it
-- a 4-byte character anywhere in the JSON fails the call with error 1366.
CREATE FUNCTION fnJsonValue(json_text TEXT CHARSET utf8mb4, json_key VARCHAR(64) CHARSET utf8mb4)
  RETURNS TEXT CHARSET utf8mb4
  DETERMINISTIC
  NO SQL
BEGIN
  DECLARE v LONGTEXT CHARSET utf8mb4;
  IF json_text IS NULL OR json_key IS NULL OR NOT JSON_VALID(json_text) THEN
    RETURN NULL;
  END IF;
  -- Quoting the key keeps characters such as '.', '[' or '"' from being read as path syntax.
  SET v = JSON_EXTRACT(json_text, CONCAT('$.', JSON_QUOTE(json_key)));
  IF v IS NULL OR JSON_TYPE(v) = 'NULL' THEN
    RETURN NULL;
  END IF;
  IF JSON_TYPE(v) = 'STRING' THEN
    RETURN JSON_UNQUOTE(v);
  END IF;
  RETURN v;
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
