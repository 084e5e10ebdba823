-- The rows of a small product database for trying the tool out, run after
-- the product schema (src/CZelUnlockerCtrl/ProductSchema.sql).
INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'Jörg', 'Öhman'), (3, 'Liisa', 'Tamm');
INSERT INTO Users VALUES ('anna', 1), ('joerg', 2), ('liisa', 3);
-- Times are days since 30 December 1899.
INSERT INTO Locks VALUES (1, 'WS-RECEPTION', julianday('now', 'localtime') - 2415018.5 - 3),
                         (3, 'WS-LAB-2', julianday('now', 'localtime') - 2415018.5 - 0.25);
INSERT INTO LoggedUsers VALUES ('anna', julianday('now', 'localtime') - 2415018.5 - 1, 'WS-RECEPTION'),
                               ('joerg', julianday('now', 'localtime') - 2415018.5 - 0.5, 'LAPTOP-17');
