echo sub>>OUT.TXT
echo end>>OUT.TXTecho never either>>OUT.TXT
