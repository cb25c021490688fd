echo sub>>OUT.TXT
goto
echo sub after>>OUT.TXT
