-- A few rows so the Items and Stores tabs show something at first start.
INSERT INTO ITEM (YOBIDASHI_CODE, KAKO_DATE, MOJI_SIZE_1, SYO_NAME_1) VALUES
    (100001, 0, 3, '蘋果'),
    (100002, 0, 3, '香蕉'),
    (100003, 0, 3, '高麗菜');
INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER, TENPO_NAME,
                  SEISAN_JUN, SEISAN_BLOCK) VALUES
    (1, 1, 1, 1, 1, '中山店', 1, 1),
    (2, 1, 2, 1, 1, '信義店', 2, 1);
