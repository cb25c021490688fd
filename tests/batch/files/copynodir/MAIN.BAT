@echo off
echo one>A.SAV
echo two>B.SAV
copy *.SAV BACKUP\ >C1.TXT
copy A.SAV NODIR\ >C2.TXT
md BACKUP
copy *.SAV BACKUP\ >C3.TXT
copy A.SAV BACKUP\C.SAV >C4.TXT
