-- Software library software_lib: published builds of the program, stored in 1 MiB chunks.
-- Loaded into an existing, empty database by `erp.sh load`; it names no database itself.
--
-- fname and target_os compare byte for byte (utf8mb4_bin): the program matches them exactly,
-- so the store must not fold "App.exe" and "app.exe" into one row either. fname holds at most 191
-- characters: MySQL 5.6 keys at most 767 bytes of a column, and a utf8mb4 character takes up to 4.

SET NAMES utf8mb4;

CREATE TABLE files (
  fid       INT           NOT NULL AUTO_INCREMENT,
  fname     VARCHAR(191)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  target_os VARCHAR(20)   CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  fversion  VARCHAR(19)   NOT NULL DEFAULT '',
  app_title VARCHAR(100)  NOT NULL DEFAULT '',
  fnote     VARCHAR(1000) NOT NULL DEFAULT '',
  PRIMARY KEY (fid),
  UNIQUE KEY uk_files_name_os (fname, target_os)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '程序文件';

CREATE TABLE file_data (
  fid     INT      NOT NULL,
  part_no INT      NOT NULL,
  fdata   LONGBLOB NOT NULL,
  PRIMARY KEY (fid, part_no)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci COMMENT = '程序文件分块';
