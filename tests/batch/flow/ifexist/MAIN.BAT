@echo off
echo x>A.TXT
md SUB
if exist A.TXT echo 1 yes>OUT.TXT
if exist a.txt echo 2 yes>>OUT.TXT
if not exist A.TXT echo 3 no>>OUT.TXT
if exist NONE.TXT echo 4 no>>OUT.TXT
if not exist NONE.TXT echo 5 yes>>OUT.TXT
if exist SUB\NUL echo 6 yes>>OUT.TXT
if exist NOSUB\NUL echo 7 no>>OUT.TXT
if exist *.TXT echo 8 yes>>OUT.TXT
if exist *.NONE echo 9 no>>OUT.TXT
if exist NUL echo 10 yes>>OUT.TXT
