@echo off
md PAGE
for %%n in (1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30) do echo %%n>PAGE\F%%n.TXT
dir PAGE /p >PAGED.LST
dir PAGE /p /b >PAGEDB.LST
